// Resource lookup over a compiled resource file. The executable carries the .res bytes
// in a non-loaded ELF section, so the file is mapped read-only and searched by section
// name; entries point into that mapping for the life of the process.
#include "resource_image.h"
#include "path_map.h"

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <mutex>

namespace win32 {
namespace {

// Parses compiled resource data into a process-wide list and answers the Win32 resource calls from
// it. The first lookup maps the running executable, finds its .rsrc section and parses that,
// unless use_resource_file has already supplied a list. FindResourceW hands out the address of a
// list entry as the HRSRC, and LoadResource turns that into a pointer to the mapped data.
// Replacing the list therefore invalidates earlier HRSRC values, while data pointers stay good
// because the mappings are kept.
struct Image {
  std::vector<ResourceEntry> entries;
  bool loaded = false;
};

Image &image() {
  // The object is never deleted, so a lookup made during static destruction still finds it.
  static Image *i = new Image;
  return *i;
}

std::mutex &image_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

bool map_file(const char *path, const BYTE **bytes, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // An empty file is refused here, since mmap does not accept a length of zero.
  bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
  void *p = ok ? mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  // A mapping stays valid after its descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return false;
  *bytes = static_cast<const BYTE *>(p);
  *size = static_cast<size_t>(st.st_size);
  return true;
}

// The bytes of the named section of a 64-bit ELF file, or none.
bool elf_section(const BYTE *file, size_t size, const char *wanted, const BYTE **out, size_t *out_size) {
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(file, ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64)
    return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file, sizeof eh);
  // The index of the name table must lie inside the section table, and the section table inside
  // the file, before any header is read.
  if (eh.e_shoff == 0 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > size)
    return false;
  auto section = [&](unsigned i) {
    // Copied out rather than read in place, because the offset comes from the file and need not be
    // aligned for the struct.
    Elf64_Shdr sh;
    std::memcpy(&sh, file + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  Elf64_Shdr names = section(eh.e_shstrndx);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_name >= names.sh_size || names.sh_offset + names.sh_size > size) continue;
    const char *name = reinterpret_cast<const char *>(file + names.sh_offset + sh.sh_name);
    // The comparison is limited to the bytes left in the name table, so it stops there even if the
    // name has no NUL.
    if (std::strncmp(name, wanted, names.sh_size - sh.sh_name) != 0) continue;
    // A NOBITS section occupies no bytes in the file, so there is nothing to point at. The first
    // section with the wanted name decides the result, even when it is refused.
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset + sh.sh_size > size) return false;
    *out = file + sh.sh_offset;
    *out_size = sh.sh_size;
    return true;
  }
  return false;
}

// Little-endian whatever the host. The top byte is widened before the shift, because shifting it
// as an int could reach the sign bit.
uint32_t read32(const BYTE *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t read16(const BYTE *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A name-or-number field of a resource header; advances the cursor.
bool read_id(const BYTE *&p, const BYTE *end, ResourceId &id) {
  if (end - p < 2) return false;
  // The unit 0xFFFF announces a number: FF FF 05 00 reads as 5 and moves the cursor by four bytes.
  // Anything else starts a UTF-16 name that runs to its NUL.
  if (read16(p) == 0xFFFF) {
    if (end - p < 4) return false;
    id.number = read16(p + 2);
    p += 4;
    return true;
  }
  std::vector<uint16_t> units;
  while (end - p >= 2 && read16(p) != 0) {
    units.push_back(read16(p));
    p += 2;
  }
  if (end - p < 2) return false;
  p += 2;
  id.name = from_utf16(units.data(), units.size());
  return true;
}

std::vector<ResourceEntry> parse_res(const BYTE *p, size_t size) {
  std::vector<ResourceEntry> entries;
  const BYTE *end = p + size;
  // 32 is the smallest header: 8 bytes of sizes, 4 each for a numeric type and name, and 16 of
  // fixed fields.
  while (end - p >= 32) {
    uint32_t data_size = read32(p);
    uint32_t header_size = read32(p + 4);
    // The header is checked first so that the subtraction for the data size cannot wrap. A bad
    // size ends the parse but keeps the entries read so far.
    if (header_size < 16 || header_size > static_cast<size_t>(end - p) ||
        data_size > static_cast<size_t>(end - p) - header_size)
      break;
    const BYTE *field = p + 8;
    const BYTE *header_end = p + header_size;
    ResourceEntry e;
    bool ok = read_id(field, header_end, e.type) && read_id(field, header_end, e.name);
    // Type and name vary in length, so the fixed fields start at the next multiple of 4 from the
    // entry's start: offset 18 moves to 20.
    field += (4 - (field - p) % 4) % 4;
    if (ok && header_end - field >= 16) {
      e.language = read16(field + 6);  // DataVersion, MemoryFlags, LanguageId
      e.data = p + header_size;
      e.size = data_size;
      if (!(e.type.name.empty() && e.type.number == 0)) entries.push_back(e);  // skip the empty lead entry
    }
    size_t step = header_size + data_size;
    // Entries start on 4-byte boundaries: a 32-byte header with 5 bytes of data advances 40. If
    // the last entry lacks its padding, it has already been stored when the loop ends.
    step += (4 - step % 4) % 4;
    if (step > static_cast<size_t>(end - p)) break;
    p += step;
  }
  return entries;
}

void load_from_executable(Image &img) {
  const BYTE *file = nullptr;
  size_t size = 0;
  if (!map_file("/proc/self/exe", &file, &size)) return;
  const BYTE *section = nullptr;
  size_t section_size = 0;
  if (elf_section(file, size, ".rsrc", &section, &section_size))
    img.entries = parse_res(section, section_size);
}

bool id_matches(const ResourceId &id, LPCWSTR wanted) {
  // This test must come first: a small integer passed as a pointer must not be dereferenced by the
  // checks below.
  if (IS_INTRESOURCE(wanted)) return id.name.empty() && id.number == LOWORD(reinterpret_cast<ULONG_PTR>(wanted));
  // The form "#123" names the resource with decimal number 123, not one whose name is that text.
  if (wanted[0] == L'#') return id.name.empty() && id.number == static_cast<WORD>(std::wcstoul(wanted + 1, nullptr, 10));
  if (id.name.empty()) return false;
  std::wstring_view w(wanted);
  if (w.size() != id.name.size()) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (std::towupper(w[i]) != std::towupper(id.name[i])) return false;
  return true;
}

}  // namespace

// The lock covers loading only; callers walk the returned reference without it, so the list must
// not be replaced while one is in use.
const std::vector<ResourceEntry> &resources() {
  std::lock_guard<std::mutex> g(image_lock());
  Image &img = image();
  if (!img.loaded) {
    load_from_executable(img);
    // Set even when nothing was found, so a failed load is not tried again.
    img.loaded = true;
  }
  return img.entries;
}

bool use_resource_file(const char *path) {
  const BYTE *bytes = nullptr;
  size_t size = 0;
  if (!path || !map_file(path, &bytes, &size)) return false;
  std::vector<ResourceEntry> entries = parse_res(bytes, size);
  // A file without usable entries leaves the current list in place.
  if (entries.empty()) return false;
  std::lock_guard<std::mutex> g(image_lock());
  image().entries = std::move(entries);
  image().loaded = true;
  return true;
}

const ResourceEntry *find_resource(LPCWSTR type, LPCWSTR name) {
  const ResourceEntry *found = nullptr;
  for (const ResourceEntry &e : resources()) {
    if (!id_matches(e.type, type) || !id_matches(e.name, name)) continue;
    // Language 1033 wins at once; otherwise the first match in file order is returned.
    if (e.language == 1033) return &e;
    if (!found) found = &e;
  }
  return found;
}

WORD resource_number_of(const void *data) {
  for (const ResourceEntry &e : resources())
    if (e.data == data && e.name.name.empty()) return e.name.number;
  return 0;
}

}  // namespace win32

using namespace win32;

namespace {
// Only the address matters, as a unique non-null module handle.
const int g_program_module = 0;
HMODULE program_module() { return reinterpret_cast<HMODULE>(const_cast<int *>(&g_program_module)); }
bool is_program(HMODULE h) { return h == nullptr || h == program_module(); }
}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return program_module();
}

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  // A null name or type is stopped here; id_matches would otherwise take it as the number 0.
  const ResourceEntry *e = is_program(hModule) && lpName && lpType ? find_resource(lpType, lpName) : nullptr;
  if (!e) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry *>(e));
}

// The language is ignored, and name and type swap places because the two calls order them
// differently.
extern "C" HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD) {
  return FindResourceW(hModule, lpName, lpType);
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!is_program(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The HGLOBAL is the data pointer itself, which is why LockResource returns its argument
  // unchanged.
  return const_cast<BYTE *>(reinterpret_cast<ResourceEntry *>(hResInfo)->data);
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

extern "C" DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!is_program(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return reinterpret_cast<ResourceEntry *>(hResInfo)->size;
}

// Nothing was allocated, so there is nothing to free; FALSE is this call's success value.
extern "C" BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }
