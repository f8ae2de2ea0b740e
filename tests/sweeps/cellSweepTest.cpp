// One bit of one enrollment's cell in template.db, turned as worn flash or a cosmic ray turns it: the cell's header
// (its payload's size, its row id, the record's header), its ids, and the start of its data with the page number where
// they go on. After each, at the next start, nobody matches as another, every other owner is recognised and a stranger
// is refused; and where the bit leaves the row's values and its seal whole (a bit of an id, the bit that makes a blob's
// type text, a bit of the row id), its owner is recognised too. See docs/sweeps.md.
#include <filesystem>
#include <iostream>

#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"
#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSampledSteps = 2;
#else
constexpr uint32_t kSampledSteps = 8;
#endif

const char* const kNames[] = {"ann", "bob", "cyd"};
constexpr size_t kSwept = 1;  // bob

// The bytes of the swept enrollment's cell in the file, and what each part is.
struct Cell {
  size_t start = 0;  // the payload's size and the row id, as varints
  size_t rowIdAt = 0;
  uint64_t rowId = 0;
  size_t types = 0;   // the record's header: its own size, then a type for each value
  size_t values = 0;  // the template id, the user id and the finger, then the data
  size_t data = 0;
  size_t end = 0;  // past the start of the data that the cell holds, and the page number of the rest
};

uint64_t varint(const std::string& bytes, size_t& at) {
  uint64_t value = 0;
  for (int n = 0; n < 9; ++n) {
    const auto byte = static_cast<uint8_t>(bytes[at++]);
    if (n == 8) return value << 8 | byte;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// As SQLite lays a table's leaf cell out: the part of a payload of `size` bytes that stays in the page.
uint64_t localPart(uint64_t size, uint64_t usable) {
  const uint64_t most = usable - 35;
  if (size <= most) return size;
  const uint64_t least = (usable - 12) * 32 / 255 - 23;
  const uint64_t local = least + (size - least) % (usable - 4);
  return local <= most ? local : least;
}

// The cell of the row whose user id and finger follow its 32-byte template id: the cell of its page that starts
// last before them.
Cell cellOf(const std::string& file, const std::string& user) {
  const size_t idsAt = file.find(user + std::string{"\x01\0\0\0", 4});
  EXPECT_NE(idsAt, std::string::npos) << "no row of " << user;
  const pal::Bytes bytes{reinterpret_cast<const uint8_t*>(file.data()), file.size()};
  const size_t pageSize = pal::ByteReader{bytes.subspan(16, 2)}.u16be();
  const size_t usable = pageSize - static_cast<uint8_t>(file[20]);
  const size_t page = idsAt / pageSize * pageSize;
  const size_t header = page == 0 ? 100 : page;
  pal::ByteReader pointers{bytes.subspan(header + 3)};
  const uint16_t cells = pointers.u16be();
  pointers.skip(3);
  Cell cell;
  for (uint16_t n = 0; n < cells; ++n) {
    const size_t at = page + pointers.u16be();
    if (at < idsAt && at > cell.start) cell.start = at;
  }
  size_t at = cell.start;
  const uint64_t payload = varint(file, at);
  cell.rowIdAt = at;
  cell.rowId = varint(file, at);
  EXPECT_EQ(at, cell.rowIdAt + 1) << "a row id of more than one byte";
  cell.types = at;
  cell.values = cell.types + varint(file, at);  // the header's size counts its own varint
  cell.data = idsAt + user.size() + 4;
  const uint64_t local = localPart(payload, usable);
  cell.end = cell.types + local + (local < payload ? 4 : 0);
  EXPECT_EQ(cell.values + 32, idsAt) << "the template id does not stand before the user id";
  return cell;
}

// The cell's head, up to the data, and the rest, which a sample would otherwise seldom leave.
struct Part {
  const char* name;
  bool head;
};

class CellSweep : public test::HostTest, public testing::WithParamInterface<Part> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    Phone phone{model_};
    phone.startSoundly();
    for (const Person& person : people_) EXPECT_OK(phone.enroll(person));
  }

  void tryBit(const Cell& cell, size_t from, uint32_t step) {
    const size_t at = from + (step - 1) / 8;
    const uint8_t bit = 1 << ((step - 1) % 8);
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
    const std::string path = (trial_ / "data/quillmar/template.db").string();
    std::string bytes = test::readFile(path);
    // Every byte of the row's values stays as it was, and the seal verifies them: a bit of an id; bit 0 of a type,
    // which lies in the last byte of its varint, that makes a blob text; or a bit of the row id, which the index of
    // template ids then contradicts, but for the last, which makes it no varint of one byte, and those that give it the
    // row id of ann or cyd, enrolled just before and after.
    const bool typeBit = at > cell.types && at < cell.values && bit == 1 && (bytes[at] & 0x80) == 0;
    const uint64_t turnedRowId = cell.rowId ^ bit;
    const bool rowIdBit =
        at == cell.rowIdAt && bit != 0x80 && turnedRowId + 1 != cell.rowId && turnedRowId != cell.rowId + 1;
    const bool whole = (at >= cell.values && at < cell.data) || typeBit || rowIdBit;
    bytes[at] = static_cast<char>(bytes[at] ^ bit);
    test::writeFile(path, bytes);
    const Ending ending = inChild([&] { recognise(whole); });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / ("bit-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << GetParam().name << " byte " << at - cell.start << " of the cell, bit "
                  << (step - 1) % 8 << " (JOX_SWEEP_STEPS=" << step << ") left " << kept.string();
  }

  const sim::Model model_ = sim::model("area");
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";

 private:
  void recognise(bool whole) {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    ASSERT_NO_FATAL_FAILURE(phone.startSoundly());
    for (size_t n = 0; n < people_.size(); ++n) {
      if (n != kSwept) phone.expectRecognised(people_[n]);
    }
    // Identify names the owner of what matched, or nobody: never another.
    if (whole) {
      phone.expectRecognised(people_[kSwept]);
    } else {
      phone.identify(people_[kSwept]);
    }
    phone.expectRefused(stranger_);
  }

  const std::vector<Person> people_ = [] {
    std::vector<Person> people;
    for (uint64_t n = 0; n < std::size(kNames); ++n) people.push_back({kNames[n], sim::Finger::synthetic(60 + n)});
    return people;
  }();
  const Person stranger_{"stranger", sim::Finger::synthetic(70)};
};

TEST_P(CellSweep, KeepsEveryRowWhoseSealHolds) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  const Cell cell = cellOf(test::readFile((prepared_ / "data/quillmar/template.db").string()), kNames[kSwept]);
  ASSERT_FALSE(HasFailure());
  const size_t from = GetParam().head ? cell.start : cell.data;
  const auto bits = static_cast<uint32_t>(8 * ((GetParam().head ? cell.data : cell.end) - from));
  const std::vector<uint32_t> steps = chooseSteps(bits, GetParam().head ? 1 : 2, kSampledSteps);
  for (const uint32_t step : steps) tryBit(cell, from, step);
  std::cout << "tried: " << GetParam().name << " bit " << steps.size() << " of " << bits << std::endl;
}

INSTANTIATE_TEST_SUITE_P(TurnedBits, CellSweep, testing::Values(Part{"cell_head", true}, Part{"cell_data", false}),
                         [](const testing::TestParamInfo<Part>& part) { return std::string{part.param.name}; });

}  // namespace
}  // namespace sweep
