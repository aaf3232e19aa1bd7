#include "host/files/open_files.h"

#include <algorithm>

namespace zelto::host {

OpenFiles::Handle OpenFiles::Add(std::unique_ptr<BoardFile> file) {
  if (!file) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

BoardFile* OpenFiles::Get(Handle handle) const {
  for (const auto& file : files_)
    if (file.get() == handle) return file.get();
  return nullptr;
}

bool OpenFiles::Close(Handle handle) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& file) { return file.get() == handle; });
  if (it == files_.end()) return false;
  files_.erase(it);
  return true;
}

}  // namespace zelto::host
