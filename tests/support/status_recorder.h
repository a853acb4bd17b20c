// Records every text the window's status line shows while the update runs:
// the update handles the window's events while it waits for the drive, and
// a timer checks the line at each pass. `onText` sees each new text.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "app/Main.h"

class StatusRecorder {
 public:
  explicit StatusRecorder(TfrmMain& form, std::function<void(const QString&)> onText = {})
      : onText_(std::move(onText)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, &form] {
      const QString text = form.labStatus->text();
      if (!seen_.isEmpty() && seen_.last() == text) return;
      seen_ << text;
      if (onText_) onText_(text);
    });
    timer_.start();
  }

  const QStringList& Seen() const { return seen_; }
  bool Saw(const QString& text) const { return seen_.contains(text); }
  // Where the text was first seen; past the end when never.
  qsizetype IndexOf(const QString& text) const {
    const qsizetype at = seen_.indexOf(text);
    return at < 0 ? seen_.size() + 1 : at;
  }

 private:
  QTimer timer_;
  QStringList seen_;
  std::function<void(const QString&)> onText_;
};
