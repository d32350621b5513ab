// The one-line pink progress bar, redrawn in place with a carriage return.
#pragma once

#include <string>

class RomanticProgressBar {
 public:
  struct Options {
    long long total = 100;
    std::string prefix = "";
    std::string suffix = "";
    long long length = 30;
    std::string fill = "♥";
    std::string empty = "○";
  };

  explicit RomanticProgressBar(Options options);

  // 开始显示进度条
  void start();
  // 更新进度条: stores `progress` and redraws, without a flush (the line reaches the
  // terminal with the caller's next pause or flush). Throws std::domain_error when total
  // is 0 (after storing `progress`, before writing anything).
  void update(long long progress);
  // 完成进度条: draws `total` and ends the line.
  void finish();

  // The bytes one update with `current` writes, from the carriage return to the reset.
  [[nodiscard]] std::string format_line() const;
  [[nodiscard]] long long current() const { return current_; }

 private:
  const long long total_;
  const std::string prefix_;
  const std::string suffix_;
  const long long length_;
  const std::string fill_;
  const std::string empty_;
  long long current_ = 0;
};
