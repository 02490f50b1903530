/*
 * Keeps the process-wide client in a function-local static that starts empty, so client() answers
 * nullptr until install() has been given one.
 */
#include "core/src/cloud/hosted_backend.h"

namespace kestrune {
namespace {

std::shared_ptr<HostedBackendClient>& installedClient() {
  static std::shared_ptr<HostedBackendClient> client;
  return client;
}

}  // namespace

std::shared_ptr<HostedBackendClient> HostedBackend::client() { return installedClient(); }

void HostedBackend::install(std::shared_ptr<HostedBackendClient> client) { installedClient() = std::move(client); }

}  // namespace kestrune
