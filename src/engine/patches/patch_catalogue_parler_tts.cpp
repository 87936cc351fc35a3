/*
 * Builds the rewritten Python sources for the ParlerTTS node file and for the module that defines
 * ParlerTTSConfig. The three node patches each swap every occurrence of one fixed anchor for one
 * fixed text through replace_all, so a file without that anchor comes back unchanged. The config
 * patch instead cuts out the old ParlerTTSConfig constructor and splices in a new one that
 * tolerates missing sub-configurations. It returns nothing when any of its three anchors is
 * missing, and the caller then writes nothing. The caller checks the markers, so these functions
 * do not check whether a file was already patched.
 */
#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"

namespace ombrevia::patches {

namespace {

// Takes S2's place at module level; cards below compute capability 7 run on the CPU.
constexpr std::string_view kDevice = R"py(device = (
    ('cpu' if torch.cuda.get_device_capability()[0] < 7 else 'cuda')
    if torch.cuda.is_available() else 'cpu'
))py";

// Keeps S3 and then fetches the model into a plain folder beside the node file, without the
// symbolic links that the hub cache would make.
constexpr std::string_view kSnapshot = R"py(repo_id = PureWindowsPath(repo_id).as_posix()
        try:
            print(f"[ParlerTTS Patch] Downloading/verifying repo: {repo_id}")
            import os
            model_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "models", repo_id.replace("/", "--"))
            repo_id = snapshot_download(repo_id, local_dir=model_dir, local_dir_use_symlinks=False)
            print(f"[ParlerTTS Patch] Model verified at: {repo_id}")
        except Exception as e:
            print(f"[ParlerTTS Patch] snapshot_download failed: {e}"))py";

// The model in "custom_nodes/models/parler_tts/{name}", fetched once.
constexpr std::string_view kLocalModel = R"py(
        import os
        from huggingface_hub import snapshot_download
        base_model_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "models", "parler_tts")
        local_model_path = os.path.join(base_model_dir, repo_id.split("/")[-1])
        if not os.path.exists(os.path.join(local_model_path, "config.json")):
            os.makedirs(base_model_dir, exist_ok=True)
            snapshot_download(repo_id, local_dir=local_model_path, local_dir_use_symlinks=False)
        model = ParlerTTSForConditionalGeneration.from_pretrained(local_model_path).to(device)
)py";

// The three anchors are searched in a chain: the class line first, then the constructor after it,
// then the classmethod after that. A "def __init__(" that belongs to an earlier class is therefore
// never taken.
constexpr std::string_view kConfigClass = "class ParlerTTSConfig(PretrainedConfig):";
constexpr std::string_view kConstructor = "    def __init__(";
// Spans the line break with a bare "\n", so it matches only LF text; patch_parler_config converts
// CR LF to LF before calling in.
constexpr std::string_view kAfterConstructor = "    @classmethod\n    def from_sub_models_config";

// Newer transformers versions build the config without the three sub-configurations and
// hand them over as dicts or attributes; this constructor accepts every one of those forms.
// It ends with an empty line, so one blank line stays above "@classmethod".
constexpr std::string_view kNewConstructor = R"py(    def __init__(
        self,
        text_encoder=None,
        audio_encoder=None,
        decoder=None,
        vocab_size=1024,
        prompt_cross_attention=False,
        **kwargs,
    ):
        # Compatibility fix v4 for newer transformers versions
        super().__init__(**kwargs)
        from transformers import AutoConfig

        given = (text_encoder, audio_encoder, decoder)

        text_config = text_encoder if text_encoder is not None else getattr(self, "text_encoder", None)
        if isinstance(text_config, dict):
            text_config = dict(text_config)
            text_type = text_config.pop("model_type", "t5")
            try:
                text_config = AutoConfig.for_model(text_type, **text_config)
            except Exception:
                from transformers import T5Config
                text_config = T5Config(**text_config)
        self.text_encoder = text_config

        audio_config = audio_encoder if audio_encoder is not None else getattr(self, "audio_encoder", None)
        if isinstance(audio_config, dict):
            audio_config = dict(audio_config)
            audio_type = audio_config.pop("model_type", "dac")
            candidates = ["dac_on_the_hub", "dac"] if audio_type == "dac" else [audio_type]
            built = None
            for candidate in candidates:
                try:
                    built = AutoConfig.for_model(candidate, **audio_config)
                    break
                except Exception:
                    pass
            if built is None:
                from .dac_wrapper import DACConfig
                built = DACConfig(**audio_config)
            audio_config = built
        self.audio_encoder = audio_config

        decoder_config = decoder if decoder is not None else getattr(self, "decoder", None)
        if isinstance(decoder_config, dict):
            decoder_config = ParlerTTSDecoderConfig(**dict(decoder_config))
        self.decoder = decoder_config

        missing = (
            self.text_encoder is None or self.audio_encoder is None or self.decoder is None
        )
        if any(part is not None for part in given) and missing:
            raise ValueError("Config has to be initialized with text_encoder, audio_encoder and decoder config")

        self.vocab_size = vocab_size
        self.prompt_cross_attention = prompt_cross_attention
        self.is_encoder_decoder = True

)py";

} // namespace

// Every occurrence of S2 is replaced, not just the first one.
std::string parler_device_patch(std::string_view text) {
    return replace_all(text, S2, kDevice);
}

// Every occurrence of S3 is replaced. patch_parler_node calls this only when S3 is still present
// after the device patch.
std::string parler_snapshot_patch(std::string_view text) {
    return replace_all(text, S3, kSnapshot);
}

// A text without S4 comes back unchanged.
std::string parler_local_model_patch(std::string_view text) {
    return replace_all(text, S4, kLocalModel);
}

// Returns the text up to the old constructor, then kNewConstructor, then the text from
// "@classmethod" on. For example, with the constructor at offset 500 and the classmethod at 2300,
// bytes 500 to 2299 are dropped.
std::optional<std::string> parler_config_patch(std::string_view text) {
    const auto config_class = text.find(kConfigClass);
    if (config_class == std::string_view::npos)
        return std::nullopt;
    // The search starts at the class line, so only a constructor after it can match.
    const auto constructor = text.find(kConstructor, config_class);
    if (constructor == std::string_view::npos)
        return std::nullopt;
    // The search starts at the constructor, so the classmethod that follows it is what ends the
    // replaced span.
    const auto after = text.find(kAfterConstructor, constructor);
    if (after == std::string_view::npos)
        return std::nullopt;
    // Keeps the class line and everything above it exactly as it was.
    std::string out(text.substr(0, constructor));
    // kNewConstructor ends with an empty line, so the classmethod keeps one blank line above it.
    out.append(kNewConstructor).append(text.substr(after));
    return out;
}

} // namespace ombrevia::patches
