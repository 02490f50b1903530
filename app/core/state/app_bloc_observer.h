#pragma once

#include "app/core/state/bloc_base.h"

namespace kestrune {

// The application's global observer: logs every state-holder error and hands it to the crash
// service when one is registered. Never rethrows.
class AppBlocObserver final : public BlocObserver {
 public:
  void onError(const BlocBase& holder, const std::string& error, const std::string& stackTrace) override;
};

}  // namespace kestrune
