#pragma once
// The generation client's one-request commands. Each builds its own HTTP client; none looks at
// the engine status: an engine that is not running just makes the request fail.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/bounded_json_parse.hpp"
#include "base/result.hpp"
#include "engine/client/engine_http.hpp"

namespace ombrevia {

class AppHandle;

// Every request has a total time limit; an engine that has not answered by then fails it with
// the sending error, "error sending request for url (...)".
//
// POST /prompt {"prompt": prompt, "client_id": the relay's client id}, so the run's messages
// reach the relay, within 60 s; a non-2xx answer fails with "ComfyUI Error ({status}): {body}".
Result<JsonText> send_prompt(AppHandle& app, const nlohmann::json& prompt);
// GET /history/{promptId} within 15 s: whatever JSON the engine answers, whatever the status,
// checked and passed on as the engine wrote it.
Result<JsonText> get_comfyui_history(const std::string& prompt_id);
// GET /view within 30 s: the body as a data URL labelled by the file name's extension.
Result<std::string> get_comfyui_image(const std::string& filename, const std::string& subfolder,
                                      const std::string& image_type);
// GET /object_info within 2 s; no answer head in time, or a non-2xx status, is false.
Result<bool> check_node_registered(const std::string& node_type);
// The same with the exchange supplied, so that a client that cannot be built can be shown.
Result<bool>
check_node_registered(const std::string& node_type,
                      const std::function<Result<HttpResponse>(const HttpRequest&)>& send);
// POST /interrupt and /refresh_checkpoints within 30 s each; the answer is not read.
Result<void> interrupt_comfyui();
Result<void> refresh_comfyui();

// Text of the "ComfyUI Error" failure of send_prompt for a non-2xx answer.
std::string engine_refusal_text(int status, std::string_view content_type, std::string_view body);

} // namespace ombrevia
