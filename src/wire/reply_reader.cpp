#include "wire/reply_reader.h"

#include <cstring>
#include <utility>

#include "wire/ansi_text.h"
#include "wire/message_format.h"

namespace quillet {

namespace {

// Grows by half while small, then by fixed steps: large blocks are moved by
// remapping rather than copying, so small steps cost little and a large reply
// never holds much more than it needs. The excess is given back at the end.
void AppendData(QString& data, const char* bytes, qsizetype n) {
  constexpr qsizetype kStep = qsizetype(4) << 20;  // characters
  const qsizetype need = data.size() + n;
  if (need > data.capacity()) {
    const qsizetype cap = data.capacity();
    data.reserve(qMax(need, cap + qMin(cap / 2, kStep)));
  }
  AppendAnsi(data, bytes, n);
}

}  // namespace

ReplyReader::Status ReplyReader::Feed(const char* data, qsizetype size) {
  consumed_ = 0;
  if (stage_ == Stage::Done || status_ == Status::BadInput) {
    if (size > 0) status_ = Status::BadInput;
    return status_;
  }
  if (first_.size() < kFirstBytesKept) first_.append(data, qMin(size, kFirstBytesKept - first_.size()));
  qsizetype i = 0;
  // Taken bytes count towards the limit as they are taken; the end byte too.
  auto overLimit = [&](qsizetype more) { return total_ + more > limit_; };
  while (i < size) {
    switch (stage_) {
      case Stage::SecurityLength:
      case Stage::ApplicationLength:
        packetLeft_ = static_cast<unsigned char>(data[i++]);
        ++total_;
        stage_ = stage_ == Stage::SecurityLength ? Stage::Security : Stage::Application;
        if (packetLeft_ == 0) stage_ = stage_ == Stage::Security ? Stage::ApplicationLength : Stage::Data;
        break;
      case Stage::Security:
      case Stage::Application: {
        const qsizetype n = qMin<qsizetype>(packetLeft_, size - i);
        AppendAnsi(stage_ == Stage::Security ? security_ : application_, data + i, n);
        i += n;
        total_ += n;
        packetLeft_ -= int(n);
        if (packetLeft_ == 0) stage_ = stage_ == Stage::Security ? Stage::ApplicationLength : Stage::Data;
        break;
      }
      case Stage::Data: {
        if (data_.isNull() && !spare_.isNull() && i < size && data[i] != message_format::kEndByte)
          data_ = std::exchange(spare_, QString());
        const void* end = std::memchr(data + i, message_format::kEndByte, size_t(size - i));
        const qsizetype at = end ? static_cast<const char*>(end) - data : size;
        if (overLimit(at - i + (end ? 1 : 0))) {
          tooLarge_ = true;
          stage_ = Stage::Done;
          consumed_ = i;
          return status_ = Status::BadInput;
        }
        total_ += at - i + (end ? 1 : 0);
        AppendData(data_, data + i, at - i);
        if (!end) {
          i = size;
          break;
        }
        i = at + 1;
        stage_ = Stage::Done;
        if (data_.capacity() - data_.size() > qMax<qsizetype>(4096, data_.size() / 8)) data_.squeeze();
        consumed_ = i;
        // The server sends nothing after the end byte until it is asked again.
        status_ = i < size ? Status::BadInput : Status::Complete;
        return status_;
      }
      case Stage::Done:
        break;
    }
  }
  consumed_ = i;
  return status_;
}

QString ReplyReader::TakeData() {
  QString out = std::move(data_);
  data_ = QString();
  return out;
}

void ReplyReader::Recycle(QString&& text) {
  if (text.capacity() == 0 || !text.isDetached()) return;
  text.truncate(0);  // keeps the memory
  spare_ = std::move(text);
}

void ReplyReader::Reset() {
  stage_ = Stage::SecurityLength;
  status_ = Status::NeedMore;
  packetLeft_ = 0;
  consumed_ = 0;
  total_ = 0;
  tooLarge_ = false;
  first_.clear();
  security_.clear();
  application_.clear();
  if (spare_.isNull()) Recycle(std::move(data_));
  data_ = QString();
}

}  // namespace quillet
