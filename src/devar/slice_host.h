// What a slice needs of the download it belongs to: the options, the URL
// after redirects, the file size, the temporary file and the buffer pool.
// SliceManager provides it; a slice holds it weakly, so slices never need
// the manager's own header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devar/download_options.h"
#include "devar/target_file.h"
#include "platform/file.h"

namespace devar {

class SliceHost {
 public:
  virtual ~SliceHost() = default;
  virtual DownloadOptions* options() const = 0;
  virtual const std::string& redirect_url() const = 0;
  // -1 while unknown.
  virtual int64_t file_size() const = 0;
  virtual std::shared_ptr<TargetFile> target_file() const = 0;
  virtual platform::PageBuffer TakeBuffer(int64_t size) = 0;
  virtual void ReturnBuffer(platform::PageBuffer buffer) = 0;
};

}  // namespace devar
