// The program's compiled resources: parsed once from the executable's ".rsrc" section
// (or a .res file a test names) into entries that point into the mapped bytes.
#pragma once

#include <minwindef.h>

#include <string>
#include <vector>

namespace win32 {

struct ResourceId {
  WORD number = 0;    // used when name is empty
  std::wstring name;  // upper case, as the resource compiler stores names
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  WORD language = 0;
  const BYTE *data = nullptr;
  DWORD size = 0;
};

const std::vector<ResourceEntry> &resources();
bool use_resource_file(const char *path);
const ResourceEntry *find_resource(LPCWSTR type, LPCWSTR name);
// The number of the resource whose data starts at the pointer (a dialog template), or 0.
WORD resource_number_of(const void *data);

}  // namespace win32
