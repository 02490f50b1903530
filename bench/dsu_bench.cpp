// Per-frame costs on the controller path: every phone frame is parsed once and a pad-data packet
// is built for every emulator subscribed to the slot; pair hellos arrive rarely but unauthenticated.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "core/src/dsu/crc32.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"

namespace {

kestrune::DsuPadState framePadState() {
  kestrune::DsuPadState::Fields f;
  f.buttons1 = 0x91;
  f.buttons2 = 0x2A;
  f.homePressed = true;
  f.leftStickX = 10;
  f.leftStickY = 250;
  f.analogL2 = 40;
  f.touch1 = {true, 3, 1000, 500};
  f.accelerometer = {0.5, -1.0, 9.81};
  f.gyroscope = {1.25, -2.5, 100.0};
  f.motionTimestampUs = 1'700'000'000'000'000;
  f.battery = 5;
  f.connectionType = 2;
  f.model = 2;
  return kestrune::DsuPadState(f);
}

void BM_BuildPadDataWithCrc(benchmark::State& state) {
  const auto pad = framePadState();
  std::uint64_t counter = 0;
  for (auto _ : state) {
    auto packet = kestrune::DsuPacketBuilder::buildPadDataResponse(++counter, 0xCAFEBABE, 1, pad);
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_BuildPadDataWithCrc);

void BM_ParsePadDataWithCrc(benchmark::State& state) {
  const auto packet = kestrune::DsuPacketBuilder::buildPadDataResponse(1, 0xCAFEBABE, 1, framePadState());
  for (auto _ : state) {
    auto parsed = kestrune::DsuPacketParser::parseServerPacket(packet);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParsePadDataWithCrc);

void BM_Crc32Of100Bytes(benchmark::State& state) {
  const auto packet = kestrune::DsuPacketBuilder::buildPadDataResponse(1, 0xCAFEBABE, 1, framePadState());
  for (auto _ : state) {
    auto crc = kestrune::Crc32::compute(packet);
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_Crc32Of100Bytes);

// The same checksum from zlib's crc32(), which the core links: ours is kept while it is faster on
// this packet (measured 2026-12-16 on a 100-byte pad packet: about 2.5 times).
void BM_ZlibCrc32Of100Bytes(benchmark::State& state) {
  const auto packet = kestrune::DsuPacketBuilder::buildPadDataResponse(1, 0xCAFEBABE, 1, framePadState());
  for (auto _ : state) {
    auto crc = ::crc32(0, packet.data(), static_cast<uInt>(packet.size()));
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_ZlibCrc32Of100Bytes);

void BM_VerifyPairHello(benchmark::State& state) {
  kestrune::DsuPairingSession session;
  session.cid = 123456789;
  session.sec = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  session.iat = 1'700'000'000'000;
  session.exp = 1'700'000'300'000;
  const auto hello = kestrune::DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, 0xA1B2C3D4, 1, 26688);
  for (auto _ : state) {
    auto parsed = kestrune::DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, hello, 1'700'000'100'000);
    benchmark::DoNotOptimize(parsed);
  }
  if (!kestrune::DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, hello, 1'700'000'100'000)) {
    state.SkipWithError("hello did not verify");
  }
}
BENCHMARK(BM_VerifyPairHello);

}  // namespace

BENCHMARK_MAIN();
