/*
 * Reads typed properties out of the page's messages and builds the values for replies, keeping
 * GObject reference counts balanced: each getter releases the property it fetched, and
 * set_property consumes the value it is given.
 */
#include "shell/bridge/jsc_values.hpp"

#include <cmath>

namespace ombrevia::shell {

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    // A property of another type, such as the number 5, gives nullopt, not "5".
    if (value && jsc_value_is_string(value)) {
        gchar* utf8 = jsc_value_to_string(value);
        if (utf8)
            text.emplace(utf8);
        g_free(utf8);
    }
    if (value)
        g_object_unref(value);
    return text;
}

std::optional<std::uint64_t> index_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::uint64_t> index;
    if (value && jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        // 3 gives 3, while 2.5, -1 and NaN give nullopt. Above the bound, a double no longer holds
        // every whole number exactly.
        if (number >= 0 && number <= 9007199254740991.0 && std::floor(number) == number)
            index = static_cast<std::uint64_t>(number);
    }
    if (value)
        g_object_unref(value);
    return index;
}

JSCValue* new_string(JSCContext* context, std::string_view utf8) {
    // From bytes: several times faster than the NUL-terminated form for large texts.
    GBytes* bytes = g_bytes_new_static(utf8.data(), utf8.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

void set_property(JSCValue* object, const char* name, JSCValue* value) {
    jsc_value_object_set_property(object, name, value);
    g_object_unref(value);
}

} // namespace ombrevia::shell
