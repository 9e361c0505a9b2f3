// COM helpers of the WebView2 adapter: an owning interface pointer and event / completion
// handler objects built from a function. Free of the SDK so that plain Win32 code can use them.
#pragma once

#include <windows.h>
// after windows.h
#include <objbase.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace quorvel::win32 {

// Owns one reference to a COM interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference.
  explicit ComPtr(T* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already holds.
  static ComPtr adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // The same object as another interface, or empty.
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> result;
    if (pointer_ != nullptr)
      pointer_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* pointer_ = nullptr;
};

// A handler object for one of the SDK's handler interfaces (a single Invoke). The function runs
// with every exception caught (the runtime calls in from C); what it captures lives as long as
// the runtime holds the handler. (On x64 the calling convention is not part of the type.)
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Handler;

template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Handler(Function function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_ ? function_(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  Function function_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class F>
ComPtr<Interface> make_handler(F&& function) {
  return ComPtr<Interface>::adopt(new Handler<Interface>(std::forward<F>(function)));
}

}  // namespace quorvel::win32
