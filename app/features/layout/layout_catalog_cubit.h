#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/state/cubit.h"
#include "core/src/layout/controller_layout_model.h"
#include "core/src/layout/layout_repository.h"

namespace kestrune {

// The layout templates as the studio offers them: the built-in catalogue is the official list;
// other accounts' public templates come from the backend, cleaned, as the community list (kept as
// it was when a fetch fails).
struct LayoutCatalogState {
  std::vector<ControllerLayoutModel> layouts;
  bool isLoading = false;
  std::vector<ControllerLayoutModel> community = {};

  static LayoutCatalogState initial() { return {ControllerLayoutCatalog::builtInLayouts(), false}; }
  bool operator==(const LayoutCatalogState&) const = default;
};

// A holder per lookup (the registry makes a new one each time), so two screens never share a
// half-finished fetch. The built-in templates' titles and descriptions are catalogue texts: after a
// language switch the holder shows them in the new language (rows from the backend stay as their
// authors wrote them).
class LayoutCatalogCubit : public Cubit<LayoutCatalogState> {
 public:
  explicit LayoutCatalogCubit(std::shared_ptr<LayoutRepository> repository);
  ~LayoutCatalogCubit() override;

  // Fetches the list; `done` runs once the answer is in (also when the holder was closed meanwhile,
  // in which case nothing changes).
  void load(std::function<void()> done = {});
  void close() override;

 private:
  void retitleBuiltIns();

  std::shared_ptr<LayoutRepository> repository_;
  sigc::connection languageChanged_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
