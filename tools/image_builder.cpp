// Wraps the linked module's raw code in the module image format and writes the binding file
// the runner is assembled with:
//
//   image_builder <module.elf> <module.bin> <out.img> <out_binding.S>
//
// It refuses (and so fails the build) when the module has writable or zero-initialised data,
// relocations left for run time, undefined symbols, or any section other than the code and its
// read-only constants: the module may have no memory outside the state block.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/crc32c.h"
#include "runner/module_image_format.h"

namespace {

// The code is linked at the header's size, so link addresses are offsets in the image.
constexpr uint64_t CODE_BASE = IMAGE_HEADER_SIZE;

// Reads the whole file into memory. A file that cannot be opened throws, and main turns that into
// a failed build; an empty file gives an empty vector, which for the ELF then fails the bounds
// check in at().
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites four bytes in place, lowest first: 0x01020304 is stored as 04 03 02 01. The vector
// must already reach at + 4, since nothing here makes it grow.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Field by field, little-endian whatever the host's byte order.
void put_header(std::vector<uint8_t>& out, const ModuleImageHeader& h) {
    memcpy(out.data(), h.magic, 4);
    // The order of this list is the file layout. Field k lands at 4 + 4 * k, so reserved_20 (k =
    // 4) is at offset 20 and reserved_28 (k = 6) at 28; inserting or moving an entry shifts the
    // fields after it.
    const uint32_t fields[] = {h.format_revision, h.context_size, h.entry_offset, h.image_size,
                               h.reserved_20,     h.contract_revision, h.reserved_28};
    for (size_t k = 0; k < 7; ++k) put_u32(out, 4 + 4 * k, fields[k]);
}

// Returns a view into the file's bytes and not a copy, so the vector must outlive the reference
// and must not be resized. The size check makes a header or symbol that runs past the end an
// error.
template <typename T>
const T& at(const std::vector<uint8_t>& f, uint64_t offset) {
    if (offset + sizeof(T) > f.size()) throw std::runtime_error("truncated ELF file");
    return *reinterpret_cast<const T*>(f.data() + offset);
}

// The starting values stand for "not found". No code is linked below CODE_BASE, so an entry of 0
// means the symbol was missing, and UINT64_MAX can never equal CODE_BASE, so a missing trap stub
// fails the same test as a misplaced one.
struct ModuleFacts {
    uint64_t entry = 0;
    uint64_t trap_stub = UINT64_MAX;
    uint64_t end = CODE_BASE;
    uint64_t max_align = 1;
    uint64_t embed_align = RUNNER_IMAGE_ALIGN_X86_64;  // what the binding gives the image
};

// The names must match exactly. A section such as .text.hot or .rodata.str1.1 is refused, so the
// link has to merge its input sections into these two.
bool allowed_alloc_section(const std::string& name) { return name == ".text" || name == ".rodata"; }

// Goes over the sections first, to refuse what the image cannot hold and to measure the code, then
// over the symbol table, to find the entry and the trap stub. Any refusal is thrown and ends in
// main's handler.
ModuleFacts inspect_elf(const std::vector<uint8_t>& f) {
    const auto& eh = at<Elf64_Ehdr>(f, 0);
    // One builder, the same refusals, for both processors the runner is built for.
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || (eh.e_machine != EM_X86_64 && eh.e_machine != EM_AARCH64))
        throw std::runtime_error("not a little-endian x86-64 or AArch64 ELF64 file");
    const auto section = [&](unsigned i) -> const Elf64_Shdr& {
        return at<Elf64_Shdr>(f, eh.e_shoff + uint64_t(i) * eh.e_shentsize);
    };
    // The section that holds the names of all sections; name_of adds a section's sh_name to its
    // file offset and reads up to the terminating zero.
    const Elf64_Shdr& names = section(eh.e_shstrndx);
    const auto name_of = [&](const Elf64_Shdr& s) {
        return std::string(reinterpret_cast<const char*>(f.data() + names.sh_offset + s.sh_name));
    };

    ModuleFacts facts;
    if (eh.e_machine == EM_AARCH64) facts.embed_align = RUNNER_IMAGE_ALIGN_AARCH64;
    // Entry 0 of an ELF section table is reserved and describes no section.
    for (unsigned i = 1; i < eh.e_shnum; ++i) {
        const Elf64_Shdr& s = section(i);
        const std::string name = name_of(s);
        // This test has to stay ahead of the SHF_ALLOC one. Relocation sections may lack that
        // flag, and would then be skipped as if they were debug information.
        if (s.sh_type == SHT_REL || s.sh_type == SHT_RELA || s.sh_type == SHT_RELR ||
            s.sh_type == SHT_DYNAMIC || s.sh_type == SHT_DYNSYM)
            throw std::runtime_error("module has run-time linking data: section " + name);
        if ((s.sh_flags & SHF_ALLOC) == 0) continue;  // symbols, strings, debug information
        // The type matters as well as the name: zero-initialised data has type SHT_NOBITS and
        // takes no room in the file, so the image could not carry it.
        if (!allowed_alloc_section(name) || s.sh_type != SHT_PROGBITS)
            throw std::runtime_error("module has a section besides code and constants: " + name);
        if ((s.sh_flags & SHF_WRITE) != 0 || (s.sh_flags & SHF_TLS) != 0)
            throw std::runtime_error("module has writable data: section " + name);
        if (s.sh_size == 0) continue;
        // Keeps the highest end address of the sections. As addresses start at CODE_BASE, end -
        // CODE_BASE is the length the raw code must have, gaps between sections included.
        facts.end = std::max(facts.end, s.sh_addr + s.sh_size);
        facts.max_align = std::max<uint64_t>(facts.max_align, s.sh_addralign);
    }
    // The image start is aligned to embed_align and no further, so a constant that asks for more
    // could end up misaligned once embedded.
    if (facts.max_align > facts.embed_align)
        throw std::runtime_error("module asks for alignment " + std::to_string(facts.max_align) +
                                 ", more than the runner provides");

    for (unsigned i = 1; i < eh.e_shnum; ++i) {
        const Elf64_Shdr& s = section(i);
        if (s.sh_type != SHT_SYMTAB) continue;
        // For a symbol table, sh_link is the index of the string table with its names.
        const Elf64_Shdr& strings = section(s.sh_link);
        // Symbol 0 is the reserved empty entry and is undefined by definition, so the scan starts
        // at 1.
        for (uint64_t k = 1; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            const auto& sym = at<Elf64_Sym>(f, s.sh_offset + k * sizeof(Elf64_Sym));
            const std::string name(reinterpret_cast<const char*>(f.data() + strings.sh_offset + sym.st_name));
            if (sym.st_shndx == SHN_UNDEF && !name.empty())
                throw std::runtime_error("module has an undefined symbol: " + name);
            if (name == "module_entry") facts.entry = sym.st_value;
            if (name == "module_trap_stub") facts.trap_stub = sym.st_value;
        }
    }
    // A stripped ELF file has no symbol table, leaves both facts at their starting values and is
    // refused here.
    if (facts.entry == 0) throw std::runtime_error("module has no module_entry");
    // The stub must be the first thing after the header, so its offset in the image is fixed at
    // CODE_BASE.
    if (facts.trap_stub != CODE_BASE) throw std::runtime_error("the trap stub is not the first item");
    return facts;
}

}  // namespace

int main(int argc, char** argv) {
    // The state block size defaults to the sampler's; the engine's image names its own.
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s module.elf module.bin out.img out_binding.S [context-size]\n", argv[0]);
        return 2;
    }
    uint32_t context_size = IMAGE_CONTEXT_SIZE;
    if (argc == 6) {
        char* end = nullptr;
        const unsigned long long v = strtoull(argv[5], &end, 10);
        // An empty argument fails the first test and "4096k" fails the second, because parsing
        // stops at the k. A number too large for strtoull comes back as its maximum value and
        // fails the last one.
        if (*argv[5] == 0 || *end != 0 || v == 0 || v > UINT32_MAX) {
            fprintf(stderr, "%s: the context size must be a number of bytes below 2^32\n", argv[0]);
            return 2;
        }
        context_size = static_cast<uint32_t>(v);
    }
    try {
        const std::vector<uint8_t> elf = read_file(argv[1]);
        const std::vector<uint8_t> code = read_file(argv[2]);
        const ModuleFacts facts = inspect_elf(elf);
        // The ELF file and the raw code arrive as separate files, and this ties them together:
        // code linked from CODE_BASE to CODE_BASE + 1000 needs a raw file of exactly 1000 bytes.
        if (code.size() != facts.end - CODE_BASE)
            throw std::runtime_error("raw code size does not match the linked sections");

        const uint64_t image_size = IMAGE_HEADER_SIZE + code.size() + IMAGE_TRAILER_SIZE;
        // The header stores the size in 32 bits, so this check must come before the cast below.
        if (image_size > UINT32_MAX) throw std::runtime_error("module image too large");
        ModuleImageHeader header{};
        memcpy(header.magic, IMAGE_MAGIC, 4);
        header.format_revision = IMAGE_FORMAT_REVISION;
        header.context_size = context_size;
        header.entry_offset = static_cast<uint32_t>(facts.entry);
        header.image_size = static_cast<uint32_t>(image_size);
        header.reserved_20 = 0;
        header.contract_revision = IMAGE_CONTRACT_REVISION;
        header.reserved_28 = 0;
        // Allocated at full size and zeroed first, because put_header, put_u32 and the copies
        // write in place.
        std::vector<uint8_t> image(image_size, 0);
        put_header(image, header);
        memcpy(image.data() + IMAGE_HEADER_SIZE, code.data(), code.size());
        const size_t covered = image_size - IMAGE_CRC_SIZE;
        // The checksum covers everything before itself, so the header, the code and this trailer
        // magic must be in place before it is computed.
        memcpy(image.data() + image_size - IMAGE_TRAILER_SIZE, IMAGE_TRAILER_MAGIC, 4);
        put_u32(image, covered, crc32c(image.data(), covered));

        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out) throw std::runtime_error("cannot write the image");

        // One binding for every runner: the ELF runners (x86-64, AArch64) and the PE/COFF
        // Windows runner assemble the same file, which embeds these very image bytes.
        std::ofstream binding(argv[4]);
        // The binding names the image by the path given on the command line, so that path must
        // also resolve where the assembler runs. The .balign provides the alignment that
        // inspect_elf checked against, and the size and entry offset are written as 8-byte values.
        binding << "// Generated by image_builder: the embedded module image and its constants.\n"
                << "#if defined(__ELF__)\n"
                << "    .section .text.module_image,\"ax\",%progbits\n"
                << "#else\n"
                << "    .text\n"
                << "#endif\n"
                << "    .balign " << facts.embed_align << "\n"
                << "    .globl module_image_start\n"
                << "module_image_start:\n"
                << "    .incbin \"" << argv[3] << "\"\n"
                << "#if defined(__ELF__)\n"
                << "    .section .rodata.module_image_constants,\"a\",%progbits\n"
                << "#else\n"
                << "    .section .rdata,\"dr\"\n"
                << "#endif\n"
                << "    .balign 8\n"
                << "    .globl module_image_size\n"
                << "module_image_size:\n    .quad " << image_size << "\n"
                << "    .globl module_entry_offset\n"
                << "module_entry_offset:\n    .quad " << facts.entry << "\n"
                << "#if defined(__ELF__)\n"
                << "    .section .note.GNU-stack,\"\",%progbits\n"
                << "#endif\n";
        if (!binding) throw std::runtime_error("cannot write the binding file");
        printf("module image: %llu bytes, entry at %llu, largest alignment %llu, embedded at %llu\n",
               static_cast<unsigned long long>(image_size), static_cast<unsigned long long>(facts.entry),
               static_cast<unsigned long long>(facts.max_align),
               static_cast<unsigned long long>(facts.embed_align));
    } catch (const std::exception& e) {
        fprintf(stderr, "image_builder: %s\n", e.what());
        // Removes the image on any failure, even one left by an earlier run, so a later build step
        // cannot pick it up.
        remove(argv[3]);
        return 1;
    }
    return 0;
}
