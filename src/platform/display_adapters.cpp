/*
 * Lists display adapters, one name per line, from one of two sources. When the lspci program can
 * be found, it is run with "-vmm -nn" and its blank-line separated records are parsed, keeping
 * those whose class code starts with 03. Otherwise each PCI device folder under sysfs is read and
 * kept when its class file starts with "0x03". Such a device is named from the first pci.ids file
 * that lists its vendor, with fixed fallbacks. Both paths end in joined_lines, so every name ends
 * with a newline and no adapters give an empty string.
 */
#include "platform/display_adapters.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/process_spawn.hpp"

namespace ombrevia::platform {

namespace fs = std::filesystem;

namespace {

// "GA102 [GeForce RTX 3090] [2204]" -> "GA102 [GeForce RTX 3090]".
std::string_view without_id(std::string_view text) {
    // Only the last bracket group is removed, and only when the text ends in "]"; a name with no
    // id comes back unchanged.
    const auto open = text.rfind(" [");
    if (open != std::string_view::npos && text.ends_with("]"))
        return text.substr(0, open);
    return text;
}

// The class code at the end of "VGA compatible controller [0300]".
bool is_display_class(std::string_view text) {
    // Uses the last "[" so that brackets inside the class name do not count; "Display controller
    // [0380]" qualifies as well.
    const auto open = text.rfind('[');
    return open != std::string_view::npos && text.substr(open).starts_with("[03");
}

// A missing or unreadable file gives an empty string, which then fails the class check or yields
// an empty id.
std::string read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// sysfs writes ids like "0x10de"; the prefix is dropped and at most four characters are kept, the
// form the pci.ids lookup compares against.
std::string hex4(std::string_view sysfs_value) {
    if (sysfs_value.starts_with("0x"))
        sysfs_value.remove_prefix(2);
    return std::string(sysfs_value.substr(0, 4));
}

std::string vendor_fallback_name(const std::string& vendor) {
    struct Known {
        const char* id;
        const char* name;
    };
    // Used only when no pci.ids file names the vendor; an id not in this table becomes "Vendor "
    // followed by the id.
    static constexpr Known kKnown[] = {
        {"10de", "NVIDIA Corporation"},
        {"1002", "Advanced Micro Devices, Inc. [AMD/ATI]"},
        {"8086", "Intel Corporation"},
        {"1af4", "Red Hat, Inc."},
        {"1234", "QEMU"},
        {"15ad", "VMware"},
        {"1414", "Microsoft Corporation"},
        {"1a03", "ASPEED Technology, Inc."},
        {"102b", "Matrox Electronics Systems Ltd."},
    };
    for (const auto& k : kKnown)
        if (vendor == k.id)
            return k.name;
    return "Vendor " + vendor;
}

// Vendor and device names from a pci.ids file: vendor lines start in the first column,
// device lines after one tab.
std::pair<std::string, std::string> pci_ids_names(const std::vector<fs::path>& files,
                                                  const std::string& vendor,
                                                  const std::string& device) {
    // Files are tried in order, and a missing file is skipped. The first file that lists the
    // vendor decides, even when it lacks the device.
    for (const auto& file : files) {
        std::ifstream in(file);
        if (!in)
            continue;
        std::string line, vendor_name, device_name;
        bool in_vendor = false;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // Any vendor line after the wanted vendor's section ends the search, because only the
            // lines that directly follow a vendor belong to it.
            if (line[0] != '\t') {
                if (in_vendor)
                    break;
                // Vendor lines are four hex digits, two spaces, then the name, hence the name
                // starts at offset 6.
                if (line.size() > 6 && line.compare(0, 4, vendor) == 0) {
                    vendor_name = line.substr(6);
                    in_vendor = true;
                }
            } else if (in_vendor && line.size() > 7 && line[1] != '\t' &&
                       line.compare(1, 4, device) == 0) {
                // Device lines are a tab, four digits and two spaces, so the name starts at offset
                // 7. Lines starting with two tabs were excluded by the condition above.
                device_name = line.substr(7);
                break;
            }
        }
        if (!vendor_name.empty())
            return {vendor_name, device_name};
    }
    return {};
}

std::vector<std::string> adapter_names_from_sysfs(const DisplayAdapterSources& sources) {
    std::vector<fs::path> devices;
    std::error_code ec;
    // If the folder cannot be read, ec is set and the loop sees no entries, giving an empty list.
    for (const auto& entry : fs::directory_iterator(sources.pci_devices, ec))
        devices.push_back(entry.path());
    // Sorting the paths gives a stable order by PCI address, which directory iteration does not
    // promise.
    std::sort(devices.begin(), devices.end());
    std::vector<std::string> names;
    for (const auto& dev : devices) {
        if (!read_line(dev / "class").starts_with("0x03"))
            continue;
        const std::string vendor = hex4(read_line(dev / "vendor"));
        const std::string device = hex4(read_line(dev / "device"));
        auto [vendor_name, device_name] = pci_ids_names(sources.pci_ids, vendor, device);
        if (vendor_name.empty())
            vendor_name = vendor_fallback_name(vendor);
        if (device_name.empty())
            device_name = "Device " + device;
        // Each part falls back on its own; with neither name known the line reads, for example,
        // "Vendor 1234 Device 5678".
        names.push_back(vendor_name + " " + device_name);
    }
    return names;
}

std::string joined_lines(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names)
        text += n + "\n";
    return text;
}

} // namespace

// A record ends at a blank line or at the end of the output. The last value seen for each key
// wins. A record is kept only when its Class was a display class and it had a vendor or a device.
std::vector<std::string> adapter_names_from_lspci(std::string_view output) {
    std::vector<std::string> names;
    std::string vendor, device;
    bool display = false;
    auto finish = [&] {
        if (display && !(vendor.empty() && device.empty()))
            names.push_back(vendor.empty()   ? device
                            : device.empty() ? vendor
                                             : vendor + " " + device);
        vendor.clear();
        device.clear();
        display = false;
    };
    std::istringstream in{std::string(output)};
    std::string line;
    while (std::getline(in, line)) {
        // Strips a carriage return so that CRLF output parses the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            finish();
            continue;
        }
        // Lines without a colon carry no field and are ignored.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view key = std::string_view(line).substr(0, colon);
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
            value.remove_prefix(1);
        if (key == "Class")
            display = is_display_class(value);
        else if (key == "Vendor")
            vendor = without_id(value);
        else if (key == "Device")
            device = without_id(value);
    }
    // Flushes the last record when the output does not end with a blank line.
    finish();
    return names;
}

Result<std::string> list_display_adapters(const DisplayAdapterSources& sources) {
    // find_program alone picks the source. A failure to run lspci is returned as an error rather
    // than falling back to sysfs.
    if (!find_program(sources.lspci))
        return joined_lines(adapter_names_from_sysfs(sources));
    SpawnRequest request;
    request.program = sources.lspci;
    request.args = {"-vmm", "-nn"};
    auto run = run_captured(std::move(request));
    if (!run)
        return Err{run.error()};
    return joined_lines(adapter_names_from_lspci(run->out));
}

} // namespace ombrevia::platform
