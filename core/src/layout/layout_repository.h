#pragma once
// The layout studio's template list: the public community templates of the hosted backend when
// there are any, else the built-in catalogue.

#include <functional>
#include <memory>
#include <vector>

#include "core/src/cloud/hosted_backend.h"
#include "core/src/layout/controller_layout_model.h"

namespace kestrune {

class LayoutRepository {
 public:
  // Without a client of its own the repository uses the process-wide one, when one is configured.
  explicit LayoutRepository(std::shared_ptr<HostedBackendClient> supabaseClient = nullptr);

  // Never fails: without a backend, with no readable public row or on any backend error the
  // answer is the built-in catalogue. A row that cannot be read is skipped on its own.
  void fetchLayouts(std::function<void(std::vector<ControllerLayoutModel>)> done) const;

 private:
  std::shared_ptr<HostedBackendClient> supabaseClient_;
};

}  // namespace kestrune
