// The names of the functions and objects that a shared library exports (its defined dynamic
// symbols) and the processor it is built for, read from the ELF file itself. Reads 64-bit and
// 32-bit files alike, whatever the reader's own processor.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ElfLibrary {
    int elfClass = ELFCLASSNONE;  // ELFCLASS32 or ELFCLASS64
    int machine = EM_NONE;        // EM_386, EM_X86_64, ...
    std::set<std::string> exported;
};

namespace elf_detail {

struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    static int Bind(const Sym& s) { return ELF64_ST_BIND(s.st_info); }
};
struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    static int Bind(const Sym& s) { return ELF32_ST_BIND(s.st_info); }
};

template <typename E>
std::optional<ElfLibrary> Read(const std::vector<char>& image, int elfClass)
{
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= image.size() && size <= image.size() - offset; };
    typename E::Ehdr header;
    if (!fits(0, sizeof header))
        return std::nullopt;
    std::memcpy(&header, image.data(), sizeof header);
    if (header.e_shentsize != sizeof(typename E::Shdr) ||
        !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(typename E::Shdr)))
        return std::nullopt;
    std::vector<typename E::Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(typename E::Shdr));

    ElfLibrary library;
    library.elfClass = elfClass;
    library.machine = header.e_machine;
    for (const typename E::Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const typename E::Shdr& strings = sections[section.sh_link];
        if (!fits(section.sh_offset, section.sh_size) || !fits(strings.sh_offset, strings.sh_size))
            return std::nullopt;
        for (uint64_t at = 0; at + sizeof(typename E::Sym) <= section.sh_size; at += sizeof(typename E::Sym)) {
            typename E::Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + at, sizeof symbol);
            const int bind = E::Bind(symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= strings.sh_size ||
                (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                continue;
            const char* name = image.data() + strings.sh_offset + symbol.st_name;
            library.exported.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return library;
}

}  // namespace elf_detail

inline std::optional<ElfLibrary> ReadElfLibrary(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    switch (image[EI_CLASS]) {
    case ELFCLASS64:
        return elf_detail::Read<elf_detail::Elf64>(image, ELFCLASS64);
    case ELFCLASS32:
        return elf_detail::Read<elf_detail::Elf32>(image, ELFCLASS32);
    default:
        return std::nullopt;
    }
}
