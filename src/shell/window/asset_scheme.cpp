/*
 * Serves the application's URI scheme from an AssetSource. WebKit calls serve for each request;
 * serve checks that the address lies inside the asset origin, asks the source for the path and
 * answers with the bytes and their MIME type. register_asset_scheme installs serve and marks the
 * scheme secure and CORS-enabled. The source pointer travels as user data and is read again on
 * every request.
 */
#include "shell/window/asset_scheme.hpp"

#include <string>

#include "window/app_origin.hpp"

namespace ombrevia::shell {

namespace {

// Every failure, a foreign address or an error from the source, finishes the request with code 404
// in the ombrevia-assets error domain.
void fail(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error =
        g_error_new_literal(g_quark_from_static_string("ombrevia-assets"), 404, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& source = *static_cast<const AssetSource*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    // A missing URI, or one outside kAssetOrigin, is refused before the source is asked.
    if (!uri || !is_inside_origin(uri, kAssetOrigin)) {
        fail(request, std::string("not an address of the application: ") + (uri ? uri : ""));
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as the root, "/".
    auto asset = source(path ? path : "/");
    if (!asset) {
        fail(request, asset.error());
        return;
    }
    // The bytes move into the stream, which frees them when the web view is done.
    auto* bytes = new std::vector<unsigned char>(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer owned) { delete static_cast<std::vector<unsigned char>*>(owned); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response keep their own references, so the local ones are dropped here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

} // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetSource* source) {
    std::string scheme(kAssetScheme);
    // No destroy notify is given: the context never frees the source, which the caller keeps
    // alive.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<AssetSource*>(source), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace ombrevia::shell
