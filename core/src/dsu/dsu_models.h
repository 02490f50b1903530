// Values of the DSU (cemuhook, protocol 1001) motion-controller protocol: one controller's pad
// state, what a DSU client asked for, and the server packets the desktop reads from phones.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace kestrune {

// Magic numbers and message types as they sit (little-endian) on the wire.
namespace dsu {
inline constexpr std::uint32_t kClientMagic = 0x43555344;  // "DSUC"
inline constexpr std::uint32_t kServerMagic = 0x53555344;  // "DSUS"
inline constexpr std::uint16_t kProtocolVersion = 1001;
inline constexpr std::size_t kHeaderSize = 16;

inline constexpr std::uint32_t kTypeVersion = 0x100000;
inline constexpr std::uint32_t kTypePortInfo = 0x100001;
inline constexpr std::uint32_t kTypePadData = 0x100002;
inline constexpr std::uint32_t kTypeMotorInfo = 0x110001;
inline constexpr std::uint32_t kTypeRumble = 0x110002;
inline constexpr std::uint32_t kTypePairHello = 0x200001;
inline constexpr std::uint32_t kTypePairAck = 0x200002;

inline constexpr std::size_t kVersionResponseSize = 24;
inline constexpr std::size_t kPortInfoResponseSize = 32;
inline constexpr std::size_t kMotorInfoResponseSize = 32;
inline constexpr std::size_t kPadDataResponseSize = 100;
inline constexpr std::size_t kClientPadDataRequestSize = 28;
inline constexpr std::size_t kClientRumbleRequestSize = 30;

// Button bits of pad-data byte 36 (buttons1) and byte 37 (buttons2).
inline constexpr int kDpadLeft = 0x80, kDpadDown = 0x40, kDpadRight = 0x20, kDpadUp = 0x10;
inline constexpr int kOptions = 0x08, kR3 = 0x04, kL3 = 0x02, kShare = 0x01;
inline constexpr int kButtonY = 0x80, kButtonB = 0x40, kButtonA = 0x20, kButtonX = 0x10;
inline constexpr int kR1 = 0x08, kL1 = 0x04, kR2 = 0x02, kL2 = 0x01;
}  // namespace dsu

struct DsuTouchPoint {
  bool active = false;
  int id = 0;
  int x = 0;
  int y = 0;
  friend bool operator==(const DsuTouchPoint&, const DsuTouchPoint&) = default;
};

struct DsuVector3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const DsuVector3&, const DsuVector3&) = default;
};

// One controller's pad data. Immutable; sticks and analog triggers are clamped into 0..255 on
// construction, so two states that would put the same bytes on the wire compare equal.
class DsuPadState {
 public:
  // Aggregate from which a state is constructed. gcc 12 warns (-Wmissing-field-initializers)
  // when designated initialisers leave out a touch or motion member; there, set fields one by one.
  struct Fields {
    int buttons1 = 0;  // byte 36: dsu::kDpadLeft ... dsu::kShare
    int buttons2 = 0;  // byte 37: dsu::kButtonY ... dsu::kL2
    bool homePressed = false;
    bool touchButtonPressed = false;
    std::int64_t leftStickX = 128;  // 0..255, 128 = centre
    std::int64_t leftStickY = 128;
    std::int64_t rightStickX = 128;
    std::int64_t rightStickY = 128;
    std::int64_t analogL2 = 0;  // 0..255
    std::int64_t analogR2 = 0;
    DsuTouchPoint touch1;
    DsuTouchPoint touch2;
    DsuVector3 accelerometer;
    DsuVector3 gyroscope;  // pitch, yaw, roll in wire order
    std::int64_t motionTimestampUs = 0;
    int battery = 0;         // DSU battery code
    int connectionType = 0;  // DSU connection type
    int model = 0;           // DSU device model
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  DsuPadState() : DsuPadState(Fields{}) {}
  explicit DsuPadState(const Fields& fields);

  int buttons1() const { return f_.buttons1; }
  int buttons2() const { return f_.buttons2; }
  bool homePressed() const { return f_.homePressed; }
  bool touchButtonPressed() const { return f_.touchButtonPressed; }
  int leftStickX() const { return static_cast<int>(f_.leftStickX); }
  int leftStickY() const { return static_cast<int>(f_.leftStickY); }
  int rightStickX() const { return static_cast<int>(f_.rightStickX); }
  int rightStickY() const { return static_cast<int>(f_.rightStickY); }
  int analogL2() const { return static_cast<int>(f_.analogL2); }
  int analogR2() const { return static_cast<int>(f_.analogR2); }
  const DsuTouchPoint& touch1() const { return f_.touch1; }
  const DsuTouchPoint& touch2() const { return f_.touch2; }
  const DsuVector3& accelerometer() const { return f_.accelerometer; }
  const DsuVector3& gyroscope() const { return f_.gyroscope; }
  std::int64_t motionTimestampUs() const { return f_.motionTimestampUs; }
  int battery() const { return f_.battery; }
  int connectionType() const { return f_.connectionType; }
  int model() const { return f_.model; }
  const Fields& fields() const { return f_; }

  // A copy with new motion data; every other field is kept.
  DsuPadState copyWith(const DsuVector3& accelerometer, const DsuVector3& gyroscope,
                       std::int64_t motionTimestampUs) const;

  friend bool operator==(const DsuPadState& a, const DsuPadState& b) { return a.f_ == b.f_; }

 private:
  Fields f_;
};

// What a DSU client asked the desktop's server for. Fields a message type does not carry are 0.
struct DsuClientRequest {
  std::uint32_t messageType = 0;
  std::vector<int> slots{0};  // slots named by a controller-information request
  int registrationFlags = 0;  // byte 20
  int slot = 0;               // byte 21
  std::array<std::uint8_t, 6> mac{};  // bytes 22..27
  int motorId = 0;    // byte 28
  int intensity = 0;  // byte 29
  friend bool operator==(const DsuClientRequest&, const DsuClientRequest&) = default;
};

// Server packets a phone sends to the room socket.
struct DsuParsedVersionPacket {
  std::uint32_t senderId = 0;
  friend bool operator==(const DsuParsedVersionPacket&, const DsuParsedVersionPacket&) = default;
};
struct DsuParsedPortInfoPacket {
  std::uint32_t senderId = 0;
  friend bool operator==(const DsuParsedPortInfoPacket&, const DsuParsedPortInfoPacket&) = default;
};
struct DsuParsedMotorInfoPacket {
  std::uint32_t senderId = 0;
  friend bool operator==(const DsuParsedMotorInfoPacket&, const DsuParsedMotorInfoPacket&) = default;
};
struct DsuParsedPadPacket {
  std::uint32_t senderId = 0;
  DsuPadState padState;
  friend bool operator==(const DsuParsedPadPacket&, const DsuParsedPadPacket&) = default;
};

using DsuServerPacket =
    std::variant<DsuParsedVersionPacket, DsuParsedPortInfoPacket, DsuParsedPadPacket, DsuParsedMotorInfoPacket>;

inline std::uint32_t senderIdOf(const DsuServerPacket& packet) {
  return std::visit([](const auto& p) { return p.senderId; }, packet);
}

}  // namespace kestrune
