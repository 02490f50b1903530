#pragma once
// The layout studio's template lists: the built-in catalogue is the official list; the public
// templates of the hosted backend are other accounts' work, listed apart as community templates,
// cleaned and bounded before anything shows or applies them.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/cloud/hosted_backend.h"
#include "core/src/layout/controller_layout_model.h"

namespace kestrune {

class LayoutRepository {
 public:
  // Without a client of its own the repository uses the process-wide one, when one is configured.
  explicit LayoutRepository(std::shared_ptr<HostedBackendClient> supabaseClient = nullptr);

  // The official templates: the built-in catalogue, in the current language. Never fails.
  void fetchLayouts(std::function<void(std::vector<ControllerLayoutModel>)> done) const;

  // The public templates of the backend other than the signed-in user's own, each cleaned
  // (cleanedCommunityLayout), at most
  // CommunityLayoutLimits::kMaxRows of them; a row that cannot be read is skipped on its own.
  // None without a backend or when the backend could not be asked (logged).
  void fetchCommunityLayouts(std::function<void(std::optional<std::vector<ControllerLayoutModel>>)> done) const;

 private:
  std::shared_ptr<HostedBackendClient> supabaseClient_;
};

}  // namespace kestrune
