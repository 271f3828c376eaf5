// tovrik-cli qwk replies PACKETDIR [--delete N]: the replies of an unpacked packet
// not yet sent, one line each (number, conference, To, Subject, bytes of text,
// tab-separated), after deleting reply N when asked to.
#include <optional>
#include <ostream>
#include <string>

#include "platform/CodePage437.h"
#include "platform/cli/CliCommand.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyQueue.h"
#include "qwk/cli/PacketArgs.h"

namespace {

using namespace tovrik;

int Usage(TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli qwk replies PACKETDIR [--delete N]\n";
  return 2;
}

int QwkReplies(TCliContext& ctx) {
  std::string packetDir;
  std::optional<std::string> remove;
  if (!ParsePacketArgs(ctx.Args, "--delete", packetDir, remove)) return Usage(ctx);

  ControlRec info;
  std::string error;
  if (!ReadControlFile(packetDir, info, error)) {
    ctx.Err << "qwk: " << error << "\n";
    return 1;
  }
  // One handler covers both loading and deleting. An EQwkError from either ends the command before
  // any reply is listed.
  try {
    TReplyQueue queue = TReplyQueue::Load(packetDir, info.BBSID);
    if (remove) {
      const int32_t n = LeadingNumber(*remove);
      // Both tests are needed: the first refuses text that is not a plain number, the second
      // refuses 0, for which n - 1 below would become a huge index.
      if (!IsPlainDecimal(*remove) || n < 1) {
        ctx.Err << "qwk: \"" << *remove << "\" is not a reply number (1, 2, ...)\n";
        return 2;
      }
      // n is at least 1 here, so the cast cannot wrap, and after this test n - 1 is a valid index
      // into the queue.
      if (static_cast<std::size_t>(n) > queue.Replies().size()) {
        ctx.Err << "qwk: there are " << queue.Replies().size() << " replies, not " << n << "\n";
        return 1;
      }
      queue.Delete(static_cast<std::size_t>(n - 1));
      // Goes to Err so that Out carries nothing but the tab-separated lines.
      ctx.Err << "qwk: reply " << n << " deleted\n";
    }
    int number = 0;
    // Numbering starts at 1, the same numbers --delete takes. The list is written after the
    // deletion, so with reply 1 gone the former reply 2 is listed as 1, and numbers from an
    // earlier listing no longer hold.
    for (const TQueuedReply& r : queue.Replies()) {
      ctx.Out << ++number << "\t" << r.Conference << "\t" << Cp437ToUtf8(r.To) << "\t" << Cp437ToUtf8(r.Subject) << "\t"
              << r.Size << "\n";
    }
  } catch (const EQwkError& e) {
    ctx.Err << "qwk: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

tovrik::TCliCommand reg("qwk replies", "qwk replies PACKETDIR [--delete N]",
                        "list the replies of an unpacked packet not yet sent (number, conference, To, "
                        "Subject, bytes), after deleting reply N when asked",
                        QwkReplies);

}  // namespace
