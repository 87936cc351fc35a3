/*
 * Tests GPU detection from its text inputs up. choose_gpu picks an adapter name and an archive
 * from listing text. adapter_names_from_lspci and list_display_adapters build that listing from
 * lspci output or from a sysfs-style tree plus pci.ids, and get_hardware_info joins the two. Shell
 * scripts written into temporary folders act as lspci to test argument checks, error reporting and
 * recorded listings, and gpu_options turns the result into launch flags. find_embedded_python's
 * choice between two folder spellings is covered too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "config/outside_sources.hpp"
#include "engine/process/launch_command.hpp"
#include "engine/setup/gpu_detection.hpp"
#include "engine/state/embedded_python.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

const std::string kNvidiaAsset(kPortableNvidia.name);
const std::string kCpuAsset(kPortableCpu.name);

// mkdtemp fills in the XXXXXX in place, which is why tmpl is a mutable string; removal ignores
// errors so the destructor cannot throw.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "omb-gpu-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Creates the parent folders first; a failed write is not reported.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(GpuChoice, NameAndArchive) {
    struct Case {
        const char* output;
        const char* name;
        std::string asset;
    };
    // A line naming the vendor of kNvidiaAsset wins, in any case and even when listed later;
    // otherwise the first non-blank line is used. Names are trimmed of ASCII and Unicode spaces, a
    // last line without a line break still counts, and blank or empty output gives Other/CPU with
    // kCpuAsset.
    const Case cases[] = {
        {"Intel(R) UHD Graphics 630\r\nNVIDIA GeForce RTX 3060\r\n", "NVIDIA GeForce RTX 3060",
         kNvidiaAsset},
        {"AMD Radeon RX 6800 XT\r\n", "AMD Radeon RX 6800 XT", kCpuAsset},
        {"Intel Arc\nAMD Radeon\n", "Intel Arc", kCpuAsset},
        {"my nvidia card\n", "my nvidia card", kNvidiaAsset},
        {"\n  \r\n\t\r\n", "Other/CPU", kCpuAsset},
        {"", "Other/CPU", kCpuAsset},
        {"   NVIDIA Quadro P2000  \r\n", "NVIDIA Quadro P2000", kNvidiaAsset},
        {"\u3000Intel Iris\u00a0\nlast line without break", "Intel Iris", kCpuAsset},
        {"AMD\nlast NVIDIA line without break", "last NVIDIA line without break", kNvidiaAsset},
        // Full upper-casing: dotless i, the "ŉ" that becomes "ʼN".
        {"Nvıdia T4\n", "Nvıdia T4", kNvidiaAsset},
        {"ŉvidia\n", "ŉvidia", kNvidiaAsset},
        // Invalid UTF-8 is replaced, not refused.
        {"\xff\xfe Radeon\n", "\uFFFD\uFFFD Radeon", kCpuAsset},
        {"N\xffVIDIA\n", "N\uFFFDVIDIA", kCpuAsset},
    };
    for (const auto& c : cases) {
        const GpuInfo info = choose_gpu(c.output);
        EXPECT_EQ(info.gpu_name, c.name) << c.output;
        EXPECT_EQ(info.recommended_asset, c.asset) << c.output;
    }
}

// The exact-string comparison fixes both the key names and their order in the dump.
TEST(GpuChoice, JsonFormKeepsItsKeys) {
    const auto json = to_json(GpuInfo{"NVIDIA GeForce RTX 4090", kNvidiaAsset});
    EXPECT_EQ(json.dump(), R"({"gpu_name":"NVIDIA GeForce RTX 4090","recommended_asset":")" +
                               kNvidiaAsset + R"("})");
}

// Only records whose Class is a display controller are kept, and the audio record is dropped. Each
// name is Vendor then Device, with the trailing bracketed id removed, while a bracket inside the
// device name stays.
TEST(DisplayAdapters, LspciRecordsOfDisplayControllersOnly) {
    const char* output = "Slot:\t00:02.0\n"
                         "Class:\tVGA compatible controller [0300]\n"
                         "Vendor:\tIntel Corporation [8086]\n"
                         "Device:\tUHD Graphics 630 [3e92]\n"
                         "SVendor:\tDell [1028]\n"
                         "SDevice:\tDevice [0869]\n"
                         "\n"
                         "Slot:\t00:1f.3\n"
                         "Class:\tAudio device [0403]\n"
                         "Vendor:\tIntel Corporation [8086]\n"
                         "Device:\tCannon Lake PCH cAVS [a348]\n"
                         "\n"
                         "Slot:\t01:00.0\n"
                         "Class:\t3D controller [0302]\n"
                         "Vendor:\tNVIDIA Corporation [10de]\n"
                         "Device:\tTU117M [GeForce GTX 1650 Mobile / Max-Q] [1f91]\n"
                         "Rev:\ta1\n";
    EXPECT_EQ(
        platform::adapter_names_from_lspci(output),
        (std::vector<std::string>{"Intel Corporation UHD Graphics 630",
                                  "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]"}));
}

// Three sysfs devices are given, one of them not a display class; 0x1c03 is named from pci.ids,
// and 0x3e92, which has no line there, appears as Device followed by its hex id.
TEST(DisplayAdapters, SysfsWithAndWithoutPciIds) {
    TempDir dir;
    const auto devices = dir.path / "devices";
    write(devices / "0000:00:02.0" / "class", "0x030000\n");
    write(devices / "0000:00:02.0" / "vendor", "0x8086\n");
    write(devices / "0000:00:02.0" / "device", "0x3e92\n");
    write(devices / "0000:00:1f.3" / "class", "0x040300\n");
    write(devices / "0000:00:1f.3" / "vendor", "0x8086\n");
    write(devices / "0000:00:1f.3" / "device", "0xa348\n");
    write(devices / "0000:01:00.0" / "class", "0x030200\n");
    write(devices / "0000:01:00.0" / "vendor", "0x10de\n");
    write(devices / "0000:01:00.0" / "device", "0x1c03\n");
    write(dir.path / "pci.ids", "# comment\n"
                                "10de  NVIDIA Corporation\n"
                                "\t1c02  GP106 [GeForce GTX 1060 3GB]\n"
                                "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                                "\t\t1043 85ac  some subsystem\n"
                                "10df  Emulex Corporation\n");

    platform::DisplayAdapterSources sources;
    // A path that does not exist, so the sysfs tree is read instead of running lspci.
    sources.lspci = (dir.path / "no-lspci-here").string();
    sources.pci_devices = devices;
    // The first pci.ids candidate is missing, so names come from the next one in the list.
    sources.pci_ids = {dir.path / "missing.ids", dir.path / "pci.ids"};
    auto listing = platform::list_display_adapters(sources);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(*listing, "Intel Corporation Device 3e92\n"
                        "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]\n");

    // With two adapters listed, the one naming the vendor is chosen even though it comes second.
    auto info = get_hardware_info(sources);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (GpuInfo{"NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]", kNvidiaAsset}));

    // A devices folder that does not exist still succeeds, giving Other/CPU rather than an error.
    sources.pci_devices = dir.path / "nothing";
    info = get_hardware_info(sources);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (GpuInfo{"Other/CPU", kCpuAsset}));
}

// The script exits 3 unless it is called with -vmm -nn, and exits 1 after printing, with noise on
// stderr; the expected success shows the printed listing is used despite that status.
TEST(DisplayAdapters, LspciIsRunWhenPresentAndItsFailureIsTheError) {
    TempDir dir;
    const auto lspci = dir.path / "lspci";
    write(lspci, "#!/bin/sh\n"
                 "[ \"$1 $2\" = \"-vmm -nn\" ] || exit 3\n"
                 "printf 'Class:\\tVGA compatible controller [0300]\\n"
                 "Vendor:\\tAdvanced Micro Devices, Inc. [AMD/ATI] [1002]\\n"
                 "Device:\\tNavi 21 [Radeon RX 6800] [73bf]\\n'\n"
                 "echo 'noise' >&2\nexit 1\n");
    fs::permissions(lspci, fs::perms::owner_all);
    platform::DisplayAdapterSources sources;
    sources.lspci = lspci.string();
    sources.pci_devices = dir.path / "unused";
    auto info = get_hardware_info(sources);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (GpuInfo{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800]",
                              kCpuAsset}));

    // Present but not runnable.
    write(lspci, "not a program");
    fs::permissions(lspci, fs::perms::owner_all);
    info = get_hardware_info(sources);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "Exec format error (os error 8)");
}

// python_embeded (with one d) is tried first, then python_embedded; when neither holds python.exe,
// the second spelling's path is returned anyway.
TEST(EmbeddedPython, FirstChoiceSecondChoiceOrNeither) {
    TempDir dir;
    const auto both = dir.path / "both", second = dir.path / "second", neither = dir.path / "x";
    write(both / "python_embeded" / "python.exe", "");
    write(both / "python_embedded" / "python.exe", "");
    write(second / "python_embedded" / "python.exe", "");
    fs::create_directories(neither / "python_embeded");
    fs::create_directories(dir.path / "folder" / "python_embeded" / "python.exe");

    EXPECT_EQ(find_embedded_python(both), both / "python_embeded" / "python.exe");
    EXPECT_EQ(find_embedded_python(second), second / "python_embedded" / "python.exe");
    EXPECT_EQ(find_embedded_python(neither), neither / "python_embedded" / "python.exe");
    // Anything at the first path counts, a folder too.
    EXPECT_EQ(find_embedded_python(dir.path / "folder"),
              dir.path / "folder" / "python_embeded" / "python.exe");
    // An empty root stays relative to the working folder.
    EXPECT_EQ(find_embedded_python(""), fs::path("python_embedded") / "python.exe");
}

} // namespace

namespace {

// A stand-in lspci that prints a recorded "lspci -vmm -nn" listing.
platform::DisplayAdapterSources recorded_lspci(const TempDir& dir, const std::string& fixture) {
    // The script checks its first two arguments, then execs cat on a fixture under the source
    // tree, so the listing read is the recorded file byte for byte.
    const auto lspci = dir.path / "lspci";
    write(lspci, "#!/bin/sh\n[ \"$1 $2\" = \"-vmm -nn\" ] || exit 3\nexec cat '" OMB_SOURCE_DIR
                 "/tests/fixtures/gpu/" +
                     fixture + "'\n");
    fs::permissions(lspci, fs::perms::owner_all);
    platform::DisplayAdapterSources sources;
    sources.lspci = lspci.string();
    sources.pci_devices = dir.path / "unused";
    return sources;
}

} // namespace

// Old GeForce cards cannot run the CUDA build's kernels: they start on the CPU.
TEST(GpuChoice, RecordedAdaptersChooseTheirLaunchOptions) {
    struct Case {
        const char* fixture;
        const char* name;
        std::vector<std::string> options;
    };
    // The two older cards get --cpu and --disable-smart-memory while their archive stays
    // kNvidiaAsset; the newer card gets attention and memory options instead.
    const Case cases[] = {
        {"lspci-vmm-nn-gtx1060.txt",
         "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]",
         {"--cpu", "--disable-smart-memory"}},
        {"lspci-vmm-nn-gtx970.txt",
         "NVIDIA Corporation GM204 [GeForce GTX 970]",
         {"--cpu", "--disable-smart-memory"}},
        {"lspci-vmm-nn-rtx3090.txt",
         "NVIDIA Corporation GA102 [GeForce RTX 3090]",
         {"--use-split-cross-attention", "--lowvram"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto info = get_hardware_info(recorded_lspci(dir, c.fixture));
        ASSERT_TRUE(info) << c.fixture << ": " << info.error();
        EXPECT_EQ(*info, (GpuInfo{c.name, kNvidiaAsset})) << c.fixture;
        EXPECT_EQ(gpu_options(info, "python.exe", ""), c.options) << c.fixture;
    }
}

// Without lspci, the names come from the PCI id database that pciutils installs.
TEST(DisplayAdapters, SysfsNamesFromTheInstalledPciIds) {
    // A default DisplayAdapterSources lists the system's pci.ids locations, and the test is
    // skipped when none of them exists.
    const platform::DisplayAdapterSources installed;
    const auto database = std::find_if(installed.pci_ids.begin(), installed.pci_ids.end(),
                                       [](const fs::path& p) { return fs::exists(p); });
    if (database == installed.pci_ids.end())
        GTEST_SKIP() << "no PCI id database on this machine";
    TempDir dir;
    const auto devices = dir.path / "devices";
    write(devices / "0000:01:00.0" / "class", "0x030000\n");
    write(devices / "0000:01:00.0" / "vendor", "0x10de\n");
    write(devices / "0000:01:00.0" / "device", "0x13c2\n");
    platform::DisplayAdapterSources sources;
    sources.lspci = (dir.path / "no-lspci-here").string();
    sources.pci_devices = devices;
    const auto info = get_hardware_info(sources);
    ASSERT_TRUE(info) << info.error();
    // Device 0x13c2 must resolve to the same name as the recorded GTX 970 listing, and therefore
    // to the same CPU options.
    EXPECT_EQ(*info, (GpuInfo{"NVIDIA Corporation GM204 [GeForce GTX 970]", kNvidiaAsset}));
    EXPECT_EQ(gpu_options(info, "python.exe", ""),
              (std::vector<std::string>{"--cpu", "--disable-smart-memory"}));
}
