#pragma once
// Names of the display adapters (VGA, 3D and other display controllers), one per line, as the
// video-controller query prints them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ombrevia::platform {

struct DisplayAdapterSources {
    std::string lspci = "lspci";
    std::filesystem::path pci_devices = "/sys/bus/pci/devices";
    std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids",
                                                  "/usr/share/hwdata/pci.ids"};
};

// From the output of "lspci -vmm -nn": "{vendor} {device}" of each display controller.
std::vector<std::string> adapter_names_from_lspci(std::string_view output);

// With lspci present its output decides; fails only when it is there but cannot be run.
// Without it the PCI devices of sysfs are read, named through pci.ids where one is installed.
Result<std::string> list_display_adapters(const DisplayAdapterSources& sources = {});

} // namespace ombrevia::platform
