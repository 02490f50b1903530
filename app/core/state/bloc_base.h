#pragma once

#include <memory>
#include <string>

namespace kestrune {

class BlocBase;

// Watches every state holder of the process. Only errors are reported; the default does nothing.
class BlocObserver {
 public:
  virtual ~BlocObserver() = default;
  virtual void onError(const BlocBase& holder, const std::string& error, const std::string& stackTrace);
};

// The global observer, installed once at start-up; holders report to whichever is installed when
// the error happens.
class Bloc {
 public:
  static void setObserver(std::shared_ptr<BlocObserver> observer);
  // Never null: a no-op observer until one is installed.
  static std::shared_ptr<BlocObserver> observer();
};

// What every state holder has, whatever its state type: its name, closing, and the error path.
class BlocBase {
 public:
  virtual ~BlocBase() = default;

  // Closes the holder: its stream ends after the states already emitted are delivered, and any
  // later emit is an error. Idempotent.
  virtual void close() = 0;
  virtual bool isClosed() const = 0;

  // Reports an error of this holder to the global observer; the holder's state is left as it was.
  void addError(const std::string& error, const std::string& stackTrace = {});

  // The holder's class name without namespaces ("SettingsCubit").
  std::string typeName() const;

 protected:
  virtual void onError(const std::string& error, const std::string& stackTrace);
};

}  // namespace kestrune
