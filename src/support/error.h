// The one error type of every host operation, and a small value-or-error
// result that operations return instead of throwing.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

// Variant order is fixed: message rendering dispatches on it.
enum class ErrorKind {
  Io,
  Database,
  Json,
  PathNotAllowed,
  UnsupportedMedia,
  FfmpegUnavailable,
  MediaOperation,
  ProjectError,
  ExportFailed,
  CaptionsFailed,
  CaptionsCanceled,
};

struct AppError {
  ErrorKind kind = ErrorKind::Io;
  std::string detail;  // the payload's own text; empty for CaptionsCanceled

  // An operating-system error: strerror text plus " (os error N)".
  static AppError io(int errnum);
  // An I/O failure without a system code, described by the raising library.
  static AppError io_text(std::string text) { return {ErrorKind::Io, std::move(text)}; }
  static AppError database(std::string text) { return {ErrorKind::Database, std::move(text)}; }
  static AppError json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
  static AppError path_not_allowed(std::string text) { return {ErrorKind::PathNotAllowed, std::move(text)}; }
  static AppError unsupported_media(std::string text) { return {ErrorKind::UnsupportedMedia, std::move(text)}; }
  static AppError ffmpeg_unavailable(std::string text) { return {ErrorKind::FfmpegUnavailable, std::move(text)}; }
  static AppError media_operation(std::string text) { return {ErrorKind::MediaOperation, std::move(text)}; }
  static AppError project(std::string text) { return {ErrorKind::ProjectError, std::move(text)}; }
  static AppError export_failed(std::string text) { return {ErrorKind::ExportFailed, std::move(text)}; }
  static AppError captions_failed(std::string text) { return {ErrorKind::CaptionsFailed, std::move(text)}; }
  static AppError captions_canceled() { return {ErrorKind::CaptionsCanceled, {}}; }

  bool operator==(const AppError&) const = default;
};

// The system's description of an errno value followed by " (os error N)".
std::string os_error_text(int errnum);

// The message text shown to the user, e.g. "I/O failed: No such file or directory (os error 2)".
std::string error_text(const AppError& error);

// A value or an AppError. Operations return it; nothing throws across modules.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const AppError& error() const& { return std::get<1>(state_); }
  AppError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& { return error_; }
  AppError&& error() && { return std::move(error_); }

 private:
  AppError error_;
  bool failed_ = false;
};

using Status = Result<void>;

// Propagates a failed Result from the calling function.
#define KV_TRY(expr)                                   \
  do {                                                 \
    auto&& kv_try_result_ = (expr);                    \
    if (!kv_try_result_.ok()) return std::move(kv_try_result_).error(); \
  } while (0)

}  // namespace korvane
