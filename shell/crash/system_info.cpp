/*
 * Describes the machine and the modules loaded in this process as JSON. os_context() and
 * device_context() read system files and calls, and leave out a field whose source fails.
 * debug_images() and module_generation() both go through dl_iterate_phdr(), whose callbacks hand
 * back their result through the `data` pointer. reported_module_name() serves the image list here
 * and the stack frames alike, so both give a module the same name.
 */
#include "crash/system_info.h"

#include <filesystem>

#include "crash/timestamp.h"

#include <link.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <array>
#include <climits>
#include <cstring>
#include <fstream>

namespace crash {
namespace {

std::string unquote(std::string value) {
    // Strips one pair of matching quotes, so "12" in quotes becomes 12. The size check keeps a
    // lone quote character, which is both front and back, from being treated as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

nlohmann::json os_release() {
    nlohmann::json fields = nlohmann::json::object();
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        // The second path is tried only if the first can't be opened; the two files are never
        // merged. If neither opens, the object stays empty and os_context() falls back to uname()
        // for the name.
        if (!file) continue;
        std::string line;
        while (std::getline(file, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos || line.starts_with('#')) continue;
            // Splits at the first '=', so a value may contain more of them. A repeated key keeps
            // its last value.
            fields[line.substr(0, eq)] = unquote(line.substr(eq + 1));
        }
        break;
    }
    return fields;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string address_text(std::uintptr_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
}

// The service identifies an ELF file by a GUID made of the build id's first 16 bytes, with the
// first three fields in little-endian order.
std::string debug_id_from_build_id(const std::string& build_id_bytes) {
    std::array<unsigned char, 16> guid{};
    // Copies at most 16 bytes: a 20-byte build id loses its last four here, and a shorter one is
    // padded with zeros at the end.
    std::memcpy(guid.data(), build_id_bytes.data(), std::min(build_id_bytes.size(), guid.size()));
    // Reverses the first 4 bytes, then two groups of 2, and keeps the last 8. A build id starting
    // 01 02 03 04 05 06 07 08 gives 04030201-0605-0807-...
    const std::array<int, 16> order{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::array<unsigned char, 16> swapped{};
    for (std::size_t i = 0; i < order.size(); ++i) swapped[i] = guid[static_cast<std::size_t>(order[i])];
    const std::string plain = hex(swapped.data(), swapped.size());
    return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" + plain.substr(16, 4) + "-" +
           plain.substr(20);
}

// Walks the notes in the module's mapped PT_NOTE segments and returns the raw bytes of the GNU
// build id, or an empty string if there is none.
std::string build_id_of(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const auto* end = cursor + header.p_memsz;
        while (cursor + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            // Copies the header out so that reading it doesn't depend on the alignment of
            // `cursor`.
            std::memcpy(&note, cursor, sizeof note);
            const auto* name = cursor + sizeof note;
            // Name and descriptor are each padded to a multiple of 4 bytes: a size of 5 takes up
            // 8, while 4 stays 4.
            const auto* desc = name + ((note.n_namesz + 3) & ~3U);
            const auto* next = desc + ((note.n_descsz + 3) & ~3U);
            // A note that claims to reach past the segment ends the walk of this segment before
            // its name or descriptor is read.
            if (next > end) break;
            // The name size of 4 counts the terminating NUL, which the memcmp() compares as well.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return std::string(reinterpret_cast<const char*>(desc), note.n_descsz);
            cursor = next;
        }
    }
    return {};
}

std::string executable_path() {
    std::array<char, PATH_MAX> buffer{};
    // readlink() adds no terminator, so the string is built from the returned length. A failure
    // gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string reported_module_name(const char* loaded_path) {
    // Read once, on the first call, and kept for the rest of the process.
    static const std::string program = executable_path();
    std::string program_name = std::filesystem::path(program).filename().string();
    // The loader reports the main program with an empty name, which is why that case maps to the
    // program's own file name, without its directory.
    if (loaded_path == nullptr || *loaded_path == '\0' || loaded_path == program) return program_name;
    std::error_code ec;
    // Catches another path to the same file, such as a symbolic link. With `ec` a failed lookup
    // doesn't throw but counts as "not the same", and the loaded path is returned as given.
    if (!program.empty() && std::filesystem::equivalent(loaded_path, program, ec)) return program_name;
    return loaded_path;
}

namespace {

// Called by dl_iterate_phdr() for each module; returning 0 continues with the next one, also when
// a module is left out.
int collect_image(dl_phdr_info* info, std::size_t, void* data) {
    auto& images = *static_cast<nlohmann::json*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        // The image spans from the lowest to the highest loaded address, gaps included: segments
        // 0x0-0x1000 and 0x2000-0x3500 give a size of 0x3500.
        low = std::min<std::uintptr_t>(low, header.p_vaddr);
        high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
    }
    // No PT_LOAD segment was seen, so there is no address range to report.
    if (low == UINTPTR_MAX) return 0;

    nlohmann::json image = {
        {"type", "elf"},
        {"code_file", reported_module_name(info->dlpi_name)},
        {"image_addr", address_text(info->dlpi_addr + low)},
        {"image_size", high - low},
    };
    if (const std::string build_id = build_id_of(info); !build_id.empty()) {
        // The code id keeps the full build id in its original byte order, unlike the debug id.
        image["code_id"] = hex(reinterpret_cast<const unsigned char*>(build_id.data()), build_id.size());
        image["debug_id"] = debug_id_from_build_id(build_id);
    }
    images.push_back(std::move(image));
    return 0;
}

int read_generation(dl_phdr_info* info, std::size_t size, void* data) {
    // dlpi_adds/dlpi_subs exist in every glibc we build against; check the size anyway.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs))
        *static_cast<std::uint64_t*>(data) = info->dlpi_adds + info->dlpi_subs;
    // The counters are the same for the whole process, so a nonzero return stops after the first
    // module.
    return 1;
}

}  // namespace

nlohmann::json os_context() {
    nlohmann::json context = {{"type", "os"}};
    utsname names{};
    const bool have_uname = uname(&names) == 0;
    const auto release = os_release();
    if (release.contains("NAME"))
        context["name"] = release["NAME"];
    else if (have_uname)
        context["name"] = names.sysname;
    if (release.contains("VERSION_ID")) context["version"] = release["VERSION_ID"];
    if (release.contains("PRETTY_NAME")) context["raw_description"] = release["PRETTY_NAME"];
    if (have_uname) {
        context["kernel_version"] = names.release;
        context["build"] = names.version;
    }
    return context;
}

nlohmann::json device_context() {
    nlohmann::json context = {{"type", "device"}};
    utsname names{};
    if (uname(&names) == 0) context["arch"] = names.machine;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when a value is unavailable; the check also keeps that from turning
    // into a huge unsigned number.
    if (pages > 0 && page_size > 0)
        context["memory_size"] = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    if (const long processors = sysconf(_SC_NPROCESSORS_ONLN); processors > 0) context["processor_count"] = processors;
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // Derived by subtracting the uptime in whole seconds from the current time, so it is only
        // approximate.
        context["boot_time"] = rfc3339(Clock::now() - std::chrono::seconds(info.uptime));
    }
    return context;
}

nlohmann::json debug_images() {
    auto images = nlohmann::json::array();
    dl_iterate_phdr(collect_image, &images);
    return images;
}

// Adds up the loader's load and unload counts. Both only grow, so an unload changes the result
// too: 10 loads and 2 unloads give 12, one more unload 13. It stays 0 if the counters aren't
// available.
std::uint64_t module_generation() {
    std::uint64_t generation = 0;
    dl_iterate_phdr(read_generation, &generation);
    return generation;
}

}  // namespace crash
