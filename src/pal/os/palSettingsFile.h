// The settings file and its image in memory. The file is lines of three kinds:
//
//   [SOFTWARE\Quillmar\Sensor]      starts a key
//   spiClock[4]                     names a value and gives the length of its text
//   9600                            is that text
#pragma once

#include <string_view>

#include "pal/os/palList.h"

namespace pal {

// An owned, terminated text.
class Text {
 public:
  [[nodiscard]] qebResult_t assign(std::string_view text, Site site = Site::here()) {
    if (const qebResult_t result = characters_.allocate(text.size() + 1, site)) return result;
    text.copy(characters_.data(), text.size());
    return QEB_RESULT_OK;
  }

  const char* c_str() const { return characters_ ? characters_.data() : ""; }
  std::string_view view() const { return c_str(); }

 private:
  Buffer<char> characters_;
};

}  // namespace pal

struct palPersistentValue_t {
  palPersistentValue_t* next;
  pal::Text name;
  pal::Text text;
};

struct palPersistentKey_t {
  palPersistentKey_t* next;
  pal::Text name;
  pal::List<palPersistentValue_t> values;
};

using palPersistentKeyList_t = pal::List<palPersistentKey_t>;

// Fills the list from the file, which is created empty if there is none. Malformed lines are passed over.
JOX_API qebResult_t palReadAllPersistentData(palPersistentKeyList_t* pHead);
// Replaces the file with the list, atomically.
JOX_API qebResult_t palWriteAllPersistentData(const palPersistentKeyList_t* pHead);
JOX_API qebResult_t palFreePersistentData(palPersistentKeyList_t* pHead);

namespace pal {

// A key or value with a name and nothing in it; empty if there is no memory.
template <typename Node>
Owned<Node> makeNamed(std::string_view name) {
  auto node = make<Node>();
  if (node && node->name.assign(name) != QEB_RESULT_OK) node.reset();
  return node;
}

}  // namespace pal
