// Development keys, whose private halves the simulator holds. One key of each kind serves every firmware version.
#include "scs/moduleData/scsModuleData.h"
#include "scs/moduleData/standInImage.h"

namespace {

using Key = scs::standIn::Image<256>;

constexpr auto kRsaKey = Key{}
                             .hex("b1dea64b2266c8ffa8d50778f36ebadab556f271a43ea2660f63c3c192903205")
                             .hex("0117df280a8104b9b6bf4c50fc5a3a2bd601b1b4f1fae3842dcad815b009ae31")
                             .hex("91430558ae2e0eed4da74cdc1a4b19c375d24dca29ac4ff401d6d9b2835e19b3")
                             .hex("85c0e07b23d27ef7e3ae7052d63cfb45baa9d372444c1bb6c5456e4fe4f45ee6")
                             .hex("693ce9d74c88b1a6341fab6cf430da5b09c27225c025bd60d34bf27a4c5f13d5")
                             .hex("1eca50cd001bb1dd2590b0551cb216c87777b6fcb4efb22cbe0b1db7ae73b2a1")
                             .hex("859b5f45210958c74a20df6461297b2fbcdb345e227f76349fafdf37792461ab")
                             .hex("73e1d2f5dc0b35d95882c7eb37e32b221420464fdf44cfb98665cfebbecd6c99")
                             .bytes;

constexpr auto kEccKey = Key{}
                             .hex("b492a778f250824f855feda9ad98879b6815c4a5027624a8f58f2510593f2a56")
                             .skip(36)
                             .hex("624562147d47952b18f681c89401eda7dd75ba580aff948f0695efed979b4cec")
                             .bytes;

// Major, minor, production, key.
// clang-format off
constexpr auto kRsaRows = std::to_array<scsSensorPubKey_t>({
    {6, 0, 0, kRsaKey}, {6, 0, 1, kRsaKey},
    {6, 1, 0, kRsaKey}, {6, 1, 1, kRsaKey},
    {6, 2, 0, kRsaKey}, {6, 2, 1, kRsaKey},
    {6, 3, 0, kRsaKey}, {6, 3, 1, kRsaKey},
    {6, 6, 0, kRsaKey}, {6, 6, 1, kRsaKey},
    {6, 7, 0, kRsaKey}, {6, 7, 1, kRsaKey},
});

constexpr auto kEccRows = std::to_array<scsSensorPubKey_t>({
    {6, 7, 0, kEccKey}, {6, 7, 1, kEccKey},
    {6, 11, 0, kEccKey}, {6, 11, 1, kEccKey},
    {6, 20, 0, kEccKey}, {6, 20, 1, {}},  // no key has been issued for these production parts: they cannot pair
    {8, 0, 0, kEccKey},
});
// clang-format on

}  // namespace

constinit const std::span<const scsSensorPubKey_t> gSSPubKeyList{kRsaRows};
constinit const std::span<const scsSensorPubKey_t> gESSPubKeyList{kEccRows};

constinit const char* const gHostSigningLabel = "HS_KEY_PAIR_DEV";
constinit const char* const gWrapKeyLabel = "WRAP";
constinit const std::array<uint8_t, 4> gWrapKeySeed{'Q', 'P', 'S', 'K'};
