#pragma once

#include <QCoro/QCoroTask>

class QNetworkReply;

namespace tallowin {

enum class ReplyEnd {
    finished, // the reply finished by itself (successfully or not)
    timedOut, // the limit passed first and the reply was aborted
    gone,     // the reply was destroyed under the wait (its network client went away)
    tooLarge, // the answer announced or brought more than maxBytes and the reply was aborted
};

// No answer of the device API or of a trigger comes near this; a larger one is refused before it
// is held in memory.
inline constexpr qint64 kMaxReplyBytes = 4 << 20;

// Waits for the whole reply, at most limitMs on the app's clock; a reply still running then is
// aborted. The caller owns the reply and deletes it (deleteLater) when the end is not `gone`. The
// caller is resumed from the event loop, after the reply's signals and any abort have returned, so
// it may release the reply's manager at once.
QCoro::Task<ReplyEnd> awaitReply(QNetworkReply *reply, qint64 limitMs,
                                 qint64 maxBytes = kMaxReplyBytes);

} // namespace tallowin
