#pragma once
// The toasts a service lists, as its listeners hear of them (the toast layer listens the same way).

#include <memory>
#include <vector>

#include "app/core/services/snackbar_service.h"

namespace kestrune::testing {

class ToastWatch {
 public:
  // Hears every change from now on; the service must outlive the watch.
  explicit ToastWatch(SnackbarService& service) : service_(&service) {
    id_ = service.addListener([this](const std::vector<SnackbarService::Item>& items) { items_ = items; });
  }
  // Keeps the service alive as long as the watch.
  explicit ToastWatch(std::shared_ptr<SnackbarService> service) : ToastWatch(*service) { kept_ = std::move(service); }
  ~ToastWatch() { service_->removeListener(id_); }
  ToastWatch(const ToastWatch&) = delete;
  ToastWatch& operator=(const ToastWatch&) = delete;

  // The toasts listed at the last change, newest first (their flags as they are now).
  const std::vector<SnackbarService::Item>& items() const { return items_; }

 private:
  SnackbarService* service_;
  std::shared_ptr<SnackbarService> kept_;
  int id_ = 0;
  std::vector<SnackbarService::Item> items_;
};

}  // namespace kestrune::testing
