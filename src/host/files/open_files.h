// The files open in a session, owned here and handed to the plug-in as
// opaque references.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "board/files.h"

namespace zelto::host {

using board::BoardFile;

class OpenFiles {
 public:
  using Handle = void*;

  Handle Add(std::unique_ptr<BoardFile> file);
  // The file behind handle; null for a handle that is not open.
  BoardFile* Get(Handle handle) const;
  // Closes the file; false for a handle that is not open.
  bool Close(Handle handle);
  void CloseAll() { files_.clear(); }
  size_t size() const { return files_.size(); }

 private:
  std::vector<std::unique_ptr<BoardFile>> files_;
};

}  // namespace zelto::host
