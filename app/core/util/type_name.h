#pragma once

#include <string>
#include <typeinfo>

namespace kestrune {

// Readable name of a C++ type, e.g. "kestrune::SettingsCubit".
std::string demangledTypeName(const std::type_info& type);

// The class name alone, without namespaces ("SettingsCubit"). Persisted holders store their state
// under it and the observer's log lines name holders by it, so it must not depend on where a class
// is declared.
std::string shortTypeName(const std::type_info& type);

}  // namespace kestrune
