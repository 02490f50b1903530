/*
 * Holds the template lists and changes them in two ways: load() asks the repository for community
 * rows, and a language switch re-titles the built-ins in place. The repository's answer can arrive
 * after close() or destruction, so alive_ is shared with the callback and cleared in both.
 */
#include "app/features/layout/layout_catalog_cubit.h"

#include <algorithm>
#include <utility>

#include "app/core/theme/text_language.h"

namespace kestrune {

LayoutCatalogCubit::LayoutCatalogCubit(std::shared_ptr<LayoutRepository> repository)
    : Cubit(LayoutCatalogState::initial()), repository_(std::move(repository)) {
  if (!repository_) repository_ = std::make_shared<LayoutRepository>();
  languageChanged_ = signalLanguageChanged().connect([this] { retitleBuiltIns(); });
}

LayoutCatalogCubit::~LayoutCatalogCubit() {
  *alive_ = false;
  // A sigc connection does not disconnect itself when destroyed, so the language signal would
  // otherwise call into a dead holder.
  languageChanged_.disconnect();
}

void LayoutCatalogCubit::close() {
  *alive_ = false;
  languageChanged_.disconnect();
  Cubit::close();
}

// Templates are matched by id, because the titles are what changes.
void LayoutCatalogCubit::retitleBuiltIns() {
  if (isClosed()) return;
  const std::vector<ControllerLayoutModel> builtIns = ControllerLayoutCatalog::builtInLayouts();
  LayoutCatalogState next = state();
  for (ControllerLayoutModel& layout : next.layouts) {
    const auto same = std::find_if(builtIns.begin(), builtIns.end(),
                                   [&](const ControllerLayoutModel& b) { return b.id == layout.id; });
    if (same == builtIns.end()) continue;
    layout.title = same->title;
    layout.description = same->description;
  }
  emit(std::move(next));
}

void LayoutCatalogCubit::load(std::function<void()> done) {
  if (isClosed()) {
    if (done) done();
    return;
  }
  LayoutCatalogState loading = state();
  loading.isLoading = true;
  emit(std::move(loading));
  // Every load asks the backend again, whatever an earlier one met: the user's refresh is a
  // request of its own.
  repository_->fetchCommunityLayouts([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](
                                         std::optional<std::vector<ControllerLayoutModel>> community) {
    // The weak pointer is tested before isClosed(), which may not be called on a destroyed holder.
    const auto live = alive.lock();
    if (live && *live && !isClosed()) {
      LayoutCatalogState next = state();
      next.layouts = ControllerLayoutCatalog::builtInLayouts();
      // An empty optional means no answer and keeps the old list; an empty vector replaces it.
      if (community) next.community = std::move(*community);
      next.isLoading = false;
      emit(std::move(next));
    }
    if (done) done();
  });
}

}  // namespace kestrune
