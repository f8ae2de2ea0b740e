#include "sim/core/keys.h"

#include <stdexcept>

namespace sim::keys {

using crypto::EccKey;
using crypto::fromHex;
using crypto::RsaKey;

namespace {

RsaKey rsaKey(std::string_view p, std::string_view q) { return RsaKey::fromPrimes(fromHex(p), fromHex(q)); }

}  // namespace

EccKey eccIssuer() { return EccKey::fromScalar(crypto::sha256(viewOf("development issuer key"))); }

EccKey hostSigning() {
  const auto key = EccKey::fromPoint(fromHex("ef5a1e6383a104e32fa123df7fc30b0b7baa8a1a0acf7c0a4031755e0beaec2f"),
                                     fromHex("a366160e8d69b6ccc2f031b5a26d7bc6ad5373596bb5d2cce3951af81689b607"));
  if (!key) throw std::logic_error{"the host signing key is not on its curve"};
  return *key;
}

EccKey sensorEcc(View serialNumber) {
  Bytes scalar = crypto::hmac(viewOf("development sensor key"), serialNumber);
  scalar.front() &= 0x7F;  // below the order of the curve
  return EccKey::fromScalar(scalar);
}

RsaKey rsaIssuer() {
  return rsaKey(
      "cde82be0a0b5844b12246f5a5295d7ec3d0ecf3cbda9e0f1b589ab11b6c27816755e8b42a43241ab61fdb90709594928"
      "d524cc86f8d39b9c07baa7e155da843862db0bdfd251c7c7ba6861f597f0b5351ae739b439514a4f00d18ac2c65648f0"
      "5dbb9ade9b82b33ba69ba03b57bb06a54f8888288d61b4aa37f393ffd06ce0fb",
      "bec012b6ba640bfa7592bb1caa6477dfd917d54fab8b363041eadd4334cbb9d5a89bd8bc1899e432c8b57f5f440d42a1"
      "b1f4190a58b1bff488074b1d05f734a38c5afb5b1a1ce9be24ee155fc14d8a058ec3fdc8db64e682e9561906fbd38972"
      "7a5c788a19728efbda8b4cec510f3065379f3371bd885f651f520c36ae796743");
}

RsaKey sensorRsa() {
  return rsaKey(
      "f34d8001ea8ec43cf65c1d17dfcb9ebf0ef465dab65f5ce42e8de87a36508777ab55ec8dedb26474169db5da3c628426"
      "526bef48af31ac431c122246949d092f6a1cd8b0cf6dd2587fb02340b28be04bdc2c0dd87fba561ab8f37fbba77e4941"
      "10f825bc2f26f9819904b5b37c7b7dfd672b83eebdeefb4a14c86e8f861a3eaf",
      "f26d6900429ce8e6d6b535832ddb16b9cdfb01ba6d47ae112d39c4dad6923b0be0dca9fe2f3b0c22889ca972fe9f41bf"
      "d307b1aae07a53d973d3009f2ef7250182110c560f36810181367856766c82bf371dbfee55cb0aefa503c32a23313b8c"
      "b156bc53dcaa2c494edc719d97d1e6971dda058360377ea519bcd6b5c381c803");
}

RsaKey factoryHostRsa() {
  return rsaKey(
      "edebbf95284dccbea9407564cfcc6ca2d345b738c064f5aedfd4cb8fcb612b358488b38058ab2bec6caed07e02fa5a5a"
      "a6b878fa3ca0376b139ad80921170d5af805efc6210a384408ee8cf7b859ccb353ddb48cc6f7ce1d99319dded155b054"
      "e78d5f511a6f38d7e3652d6ee176b8fa90f6a2fa33b14b04fba77794a865a269",
      "b60d31fe60177f837556f2bb6ebb080f4b45886ba06d1d1f2fa1a2da8a8deadcb0368710e09b230adb7d1a77c6f36a4e"
      "70f729ffd028cf8a6869b8626c3915a7c5a8143b926ccaf7a898195fe7837b11686cbe1195ed80d92f3b9c9c168dec8c"
      "3c750de45022fb086dd92fcd09b9825bf96fa9bb215df59746314b6f10817dfb");
}

}  // namespace sim::keys
