// Components and class references. A data module owns its components (server-event lists,
// later the pooler and its driver) in creation order; the service creates data modules
// from a class reference, one instance per request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora::pipeline {

class TDWServerEvents;
class TServerMethodDataModule;

class Component {
 public:
  explicit Component(std::string name) : name_(std::move(name)) {}
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return name_; }
  // What the request path looks for among components, without a dynamic_cast per request.
  virtual TDWServerEvents* AsServerEvents() { return nullptr; }
  virtual TServerMethodDataModule* AsDataModule() { return nullptr; }

 private:
  std::string name_;
};

// A class reference: the class's name and a way to make an instance of it.
struct ComponentClass {
  std::string ClassName;
  std::function<std::unique_ptr<Component>()> Create;
  bool IsDataModule = false;  // derives from TServerMethodDataModule

  explicit operator bool() const { return static_cast<bool>(Create); }
};

// The class reference of T. REQUIRES: T is default-constructible and derives Component.
template <class T>
ComponentClass ClassOf(std::string className) {
  static_assert(std::is_base_of_v<Component, T>);
  return ComponentClass{std::move(className), [] { return std::make_unique<T>(); },
                        std::is_base_of_v<TServerMethodDataModule, T>};
}

}  // namespace velmora::pipeline
