#pragma once

#include <string>
#include <vector>

#include "app/core/state/cubit.h"

namespace kestrune {

struct LoadingState {
  std::vector<std::string> tasks;
  bool operator==(const LoadingState&) const = default;
};

// The global loading state the root view's loading layer is bound to. Nothing changes it yet.
class LoadingCubit final : public Cubit<LoadingState> {
 public:
  LoadingCubit() : Cubit(LoadingState{}) {}
};

}  // namespace kestrune
