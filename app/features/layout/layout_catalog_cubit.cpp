#include "app/features/layout/layout_catalog_cubit.h"

#include <utility>

namespace kestrune {

LayoutCatalogCubit::LayoutCatalogCubit(std::shared_ptr<LayoutRepository> repository)
    : Cubit(LayoutCatalogState::initial()), repository_(std::move(repository)) {
  if (!repository_) repository_ = std::make_shared<LayoutRepository>();
}

LayoutCatalogCubit::~LayoutCatalogCubit() { *alive_ = false; }

void LayoutCatalogCubit::close() {
  *alive_ = false;
  Cubit::close();
}

void LayoutCatalogCubit::load(std::function<void()> done) {
  if (isClosed()) {
    if (done) done();
    return;
  }
  LayoutCatalogState loading = state();
  loading.isLoading = true;
  emit(std::move(loading));
  repository_->fetchLayouts(
      [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](std::vector<ControllerLayoutModel> list) {
        const auto live = alive.lock();
        if (live && *live && !isClosed()) {
          LayoutCatalogState next = state();
          if (!list.empty()) next.layouts = std::move(list);
          next.isLoading = false;
          emit(std::move(next));
        }
        if (done) done();
      });
}

}  // namespace kestrune
