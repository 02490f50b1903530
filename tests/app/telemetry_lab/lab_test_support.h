#pragma once
// Clients of the telemetry lab for tests, all on loopback: a raw HTTP client (any bytes on the wire,
// so paths and headers reach the server exactly as written) and a WebSocket client built on
// libsoup's session, both driven from the test's main loop; and the lab beside a real room.

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/main_loop.h"

namespace kestrune::lab_test {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends `request` as it stands to 127.0.0.1:`port` and reads until the server closes. The socket
// work runs on a helper thread while this thread turns the main loop the server lives on.
inline RawResponse rawHttp(int port, const std::string& request) {
  std::string reply;
  std::atomic<bool> done{false};
  std::thread client([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    done = true;
  });
  kestrune::testing::RunMainLoopUntil([&] { return done.load(); });
  client.join();

  RawResponse response;
  const auto headEnd = reply.find("\r\n\r\n");
  if (headEnd == std::string::npos) return response;
  response.body = reply.substr(headEnd + 4);
  std::string head = reply.substr(0, headEnd);
  size_t lineStart = 0;
  bool first = true;
  while (lineStart <= head.size()) {
    size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    if (first) {
      response.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
      first = false;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers[name] = value;
    }
    lineStart = lineEnd + 2;
  }
  return response;
}

// "GET <path>" with Host 127.0.0.1:<port> unless `host` says otherwise, plus `extra` header lines.
inline RawResponse httpRequest(int port, const std::string& method, const std::string& path,
                               const std::string& host = "", const std::string& extra = "") {
  const std::string hostLine = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  return rawHttp(port, method + " " + path + " HTTP/1.1\r\nHost: " + hostLine + "\r\n" + extra +
                           "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

// A WebSocket client of the lab: keeps every text frame (as JSON) and binary frame it receives.
class LabClient {
 public:
  LabClient() : session_(soup_session_new()) { soup_session_set_proxy_resolver(session_, nullptr); }
  ~LabClient() {
    if (connection_) {
      g_signal_handlers_disconnect_by_data(connection_, this);
      if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      }
      g_object_unref(connection_);
    }
    g_object_unref(session_);
  }
  LabClient(const LabClient&) = delete;
  LabClient& operator=(const LabClient&) = delete;

  // Connects to ws://127.0.0.1:<port>/, sending `origin` when given. True when upgraded; the
  // refused answer's status is kept in failedStatus.
  bool connect(int port, const char* origin = nullptr) {
    return connectUrl("ws://127.0.0.1:" + std::to_string(port) + "/", origin);
  }
  bool connectUrl(const std::string& url, const char* origin = nullptr) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    bool finished = false;
    struct Pending {
      LabClient* self;
      bool* finished;
    } pending{this, &finished};
    soup_session_websocket_connect_async(
        session_, message, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* session, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->self->connection_ = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
          *p->finished = true;
        },
        &pending);
    kestrune::testing::RunMainLoopUntil([&] { return finished; });
    failedStatus = static_cast<int>(soup_message_get_status(message));
    g_object_unref(message);
    if (!connection_) return false;
    soup_websocket_connection_set_max_incoming_payload_size(connection_, 64u << 20);  // browser screenshots
    g_signal_connect(connection_, "message", G_CALLBACK(&LabClient::onMessage), this);
    g_signal_connect(connection_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                       static_cast<LabClient*>(self)->closed = true;
                     }),
                     this);
    return true;
  }

  void send(const nlohmann::json& command) { sendText(command.dump()); }
  void sendText(const std::string& text) { soup_websocket_connection_send_text(connection_, text.c_str()); }
  void sendBinary(const std::vector<uint8_t>& bytes) {
    soup_websocket_connection_send_binary(connection_, bytes.data(), bytes.size());
  }
  void close() {
    soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    kestrune::testing::RunMainLoopUntil([&] { return closed; });
  }

  // The text frames of `type`, waiting until at least `count` of them arrived (or a while passed).
  std::vector<nlohmann::json> waitForType(const std::string& type, size_t count = 1, int timeoutMs = 3000) {
    std::vector<nlohmann::json> hits;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          hits.clear();
          for (const auto& message : texts) {
            if (message.value("type", "") == type) hits.push_back(message);
          }
          return hits.size() >= count;
        },
        timeoutMs);
    return hits;
  }
  std::vector<nlohmann::json> ofType(const std::string& type) const {
    std::vector<nlohmann::json> hits;
    for (const auto& message : texts) {
      if (message.value("type", "") == type) hits.push_back(message);
    }
    return hits;
  }

  std::vector<nlohmann::json> texts;
  std::vector<std::vector<uint8_t>> binaries;
  std::string order;  // 't' for each text frame, 'b' for each binary frame, as they came
  int failedStatus = 0;
  bool closed = false;

 private:
  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
    auto* client = static_cast<LabClient*>(self);
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
    client->order.push_back(type == SOUP_WEBSOCKET_DATA_TEXT ? 't' : 'b');
    if (type == SOUP_WEBSOCKET_DATA_TEXT) {
      client->texts.push_back(nlohmann::json::parse(data, data + size, nullptr, false));
    } else {
      client->binaries.emplace_back(data, data + size);
    }
  }

  SoupSession* session_;
  SoupWebsocketConnection* connection_ = nullptr;
};

// The UDP sockets this process holds bound to the wildcard address (0.0.0.0), as the system lists
// them: the room's, and one per open lab connection (the page's socket towards DSU servers, which
// the lab opens when a page connects and closes with it). The test's phones bind loopback.
inline std::size_t wildcardUdpSocketsHeld() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> columns;
    for (std::string column; fields >> column;) columns.push_back(column);
    // sl local_address rem_address st queues timer retransmits uid timeout inode ...
    if (columns.size() > 9 && columns[1].rfind("00000000:", 0) == 0) inodes.insert(columns[9]);
  }
  std::size_t held = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
    if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) ++held;
  }
  return held;
}

// The lab connections open now, by the sockets they hold: wildcard UDP sockets beyond `before`.
inline std::size_t labSocketsOpen(std::size_t before) {
  const std::size_t now = wildcardUdpSocketsHeld();
  return now > before ? now - before : 0;
}

// The room with real sockets and manual time, and the lab on a system-chosen loopback port.
struct LabHarness {
  explicit LabHarness(int preferredPort = 0, std::chrono::seconds idleTimeout = std::chrono::seconds(30)) {
    DsuTelemetryLabService::Options options;
    options.clock = &room.clock;
    options.timers = &room.timers;
    options.preferredPort = preferredPort;
    options.idleTimeout = idleTimeout;
    lab = std::make_unique<DsuTelemetryLabService>(*room.room, options);
    udpBefore = wildcardUdpSocketsHeld();
  }
  int port() const { return lab->port(); }
  // The lab connections open now (each holds a UDP socket of its own).
  std::size_t openConnections() const { return labSocketsOpen(udpBefore); }
  std::size_t udpBefore = 0;

  room_test::RoomHarness room;
  std::unique_ptr<DsuTelemetryLabService> lab;
};

}  // namespace kestrune::lab_test
