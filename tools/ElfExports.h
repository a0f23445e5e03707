// The names of the functions and objects that a shared library exports (its defined dynamic
// symbols) and the processor it is built for, read from the ELF file itself. Reads 64-bit and
// 32-bit files alike, whatever the reader's own processor.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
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

// The bytes [offset, offset + size) of the file, read where they lie: a library built with
// sanitizers and debug information runs to a hundred megabytes, of which the symbols are a few.
class FileRegions {
public:
    explicit FileRegions(const std::string& path) : m_file(path, std::ios::binary | std::ios::ate)
    {
        if (m_file)
            m_size = static_cast<uint64_t>(m_file.tellg());
    }
    bool ok() const { return static_cast<bool>(m_file); }
    uint64_t size() const { return m_size; }
    bool read(uint64_t offset, uint64_t size, std::vector<char>& out)
    {
        if (offset > m_size || size > m_size - offset)
            return false;
        out.resize(size);
        m_file.clear();
        m_file.seekg(static_cast<std::streamoff>(offset));
        return size == 0 || static_cast<bool>(m_file.read(out.data(), static_cast<std::streamsize>(size)));
    }

private:
    std::ifstream m_file;
    uint64_t m_size = 0;
};

template <typename E>
std::optional<ElfLibrary> Read(FileRegions& file, int elfClass)
{
    std::vector<char> bytes;
    typename E::Ehdr header;
    if (!file.read(0, sizeof header, bytes))
        return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.e_shentsize != sizeof(typename E::Shdr) ||
        !file.read(header.e_shoff, uint64_t(header.e_shnum) * sizeof(typename E::Shdr), bytes))
        return std::nullopt;
    std::vector<typename E::Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data(), sections.size() * sizeof(typename E::Shdr));

    ElfLibrary library;
    library.elfClass = elfClass;
    library.machine = header.e_machine;
    std::vector<char> symbols, strings;
    for (const typename E::Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const typename E::Shdr& names = sections[section.sh_link];
        if (!file.read(section.sh_offset, section.sh_size, symbols) || !file.read(names.sh_offset, names.sh_size, strings))
            return std::nullopt;
        for (uint64_t at = 0; at + sizeof(typename E::Sym) <= section.sh_size; at += sizeof(typename E::Sym)) {
            typename E::Sym symbol;
            std::memcpy(&symbol, symbols.data() + at, sizeof symbol);
            const int bind = E::Bind(symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= names.sh_size ||
                (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                continue;
            const char* name = strings.data() + symbol.st_name;
            library.exported.insert(std::string(name, strnlen(name, names.sh_size - symbol.st_name)));
        }
    }
    return library;
}

}  // namespace elf_detail

inline std::optional<ElfLibrary> ReadElfLibrary(const std::string& path)
{
    elf_detail::FileRegions file(path);
    std::vector<char> ident;
    if (!file.ok() || !file.read(0, EI_NIDENT, ident) || std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    switch (ident[EI_CLASS]) {
    case ELFCLASS64:
        return elf_detail::Read<elf_detail::Elf64>(file, ELFCLASS64);
    case ELFCLASS32:
        return elf_detail::Read<elf_detail::Elf32>(file, ELFCLASS32);
    default:
        return std::nullopt;
    }
}
