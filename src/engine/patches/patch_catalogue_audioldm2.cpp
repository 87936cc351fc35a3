#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"

namespace ombrevia::patches {

namespace {

// Takes S1's place at 8 spaces inside a method. Cards below compute capability 7 lack what
// the pipeline needs, so they run on the CPU.
constexpr std::string_view kDevice = R"py(self.device = (
            ('cpu' if torch.cuda.get_device_capability()[0] < 7 else 'cuda')
            if torch.cuda.is_available() else 'cpu'
        ))py";

// 200 steps take far too long on the CPU; the callback lets the page show progress.
constexpr std::string_view kSteps = R"py(        # Generate audio
        steps = 50 if self.device == 'cpu' else 200
        print(f"[AudioLDM2Node] Generating audio using {self.device} with {steps} steps...")

        def progress_callback(step: int, timestep: int, tensor: torch.FloatTensor):
            if step % 5 == 0:
                print(f"[AudioLDM2Node] Progress: Step {step}/{steps}")

        waveforms = self.pipeline(
            text,
            audio_length_in_s=duration,
            guidance_scale=guidance_scale,
            num_inference_steps=steps,
            negative_prompt=negative_prompt,
            num_waveforms_per_prompt=n_candidates,
            generator=self.generator,
            callback=progress_callback,
            callback_steps=1,
        )["audios"])py";

} // namespace

std::string audioldm2_device_patch(std::string_view text) {
    return replace_all(text, S1, kDevice);
}

std::string audioldm2_steps_patch(std::string_view text) {
    return replace_all(text, M1, kSteps);
}

} // namespace ombrevia::patches
