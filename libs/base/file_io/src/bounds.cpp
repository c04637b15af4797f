/*
 * Builds the message for content over a file's byte limit, giving both sizes.
 */
#include <file_io/bounds.hpp>

namespace file_io {

std::string over_bound_text(std::size_t bytes, std::size_t max_bytes) {
  return "内容 " + std::to_string(bytes) + " 字节，超过文件 " + std::to_string(max_bytes) + " 字节的上限";
}

}  // namespace file_io
