/*
 * Implements the terminal view's action value: a tagged union whose index_ tells which action type
 * lives in storage_, with the construction, copying, moving, comparison and destruction that this
 * needs. Two tables, looked up by discriminant(), give an action its name and tell whether it
 * clears the block hints. Debug text is made by visiting the payload and letting a describe
 * overload, where there is one, write the fields through DebugWriter. An action can be boxed
 * behind a shared pointer, and the comparison and text of a box go back through the same functions
 * on the action inside.
 */
#include "kelmora/terminal/view/actions/actions.hpp"

#include <array>

#include <fmt/format.h>

namespace kelmora::terminal::view::actions {
namespace {

// Names by position: name() indexes this table with the action's discriminant, so the entries must
// stand in the same order as the action list. An action inserted in the middle of the list needs
// its name inserted at the same place here, and its flag at the same place in kClearsHints. An
// initializer left out would still compile, leaving the last name empty.
constexpr std::array<std::string_view, 154> kActionNames = {"FocusOutput",
                                                            "FocusInput",
                                                            "RemovePendingAttachment",
                                                            "CloseCmdHistory",
                                                            "CmdHistResizeBy",
                                                            "CmdHistoryClick",
                                                            "OpenSideCmdHistory",
                                                            "AcceptRichGhost",
                                                            "CloseSideCommand",
                                                            "ResetSideShell",
                                                            "CancelSideCommand",
                                                            "SideCardResizeBy",
                                                            "SideShellFollowTail",
                                                            "AttachDroppedFiles",
                                                            "OpenImageViewer",
                                                            "CloseImageViewer",
                                                            "ImageViewerNav",
                                                            "ClearBlockHints",
                                                            "HistoryUp",
                                                            "HistoryDown",
                                                            "HistorySearchOpen",
                                                            "HistorySearchUp",
                                                            "HistorySearchDown",
                                                            "HistorySearchAccept",
                                                            "HistorySearchClose",
                                                            "HistorySearchClick",
                                                            "HistorySearchBackspace",
                                                            "HistorySearchQueryAppend",
                                                            "WorkflowSearchOpen",
                                                            "WorkflowSearchUp",
                                                            "WorkflowSearchDown",
                                                            "WorkflowSearchAccept",
                                                            "WorkflowSearchClose",
                                                            "WorkflowSearchClick",
                                                            "WorkflowSearchBackspace",
                                                            "WorkflowSearchQueryAppend",
                                                            "WorkflowArgPrev",
                                                            "WorkflowArgNext",
                                                            "ToggleVimMode",
                                                            "TabComplete",
                                                            "TabCompletePrev",
                                                            "AcceptCompletion",
                                                            "DismissCompletion",
                                                            "ClickPathCompletion",
                                                            "AcceptGhost",
                                                            "Submit",
                                                            "InsertNewline",
                                                            "Interrupt",
                                                            "ToggleRichInput",
                                                            "SubmitRichInput",
                                                            "ToggleVoiceInput",
                                                            "OpenFilePicker",
                                                            "SelectDirEntry",
                                                            "OpenDirEntry",
                                                            "SelectLink",
                                                            "OpenLink",
                                                            "ToggleBlockExpansion",
                                                            "ToggleAgentThinking",
                                                            "ToggleToolStep",
                                                            "ToggleDiffExpand",
                                                            "CopyText",
                                                            "ClearInputEditorSelection",
                                                            "SetDirSort",
                                                            "SetDirView",
                                                            "SendPty",
                                                            "Copy",
                                                            "Paste",
                                                            "ShiftHeld",
                                                            "CtrlHeld",
                                                            "AltHeld",
                                                            "CmdHeld",
                                                            "TerminalMouse",
                                                            "TerminalWheel",
                                                            "BlockScroll",
                                                            "DragSelectScrollCheck",
                                                            "UserScrollInteraction",
                                                            "ToggleInputTypeLock",
                                                            "ToggleModeMenu",
                                                            "SetChatMode",
                                                            "ToggleModelMenu",
                                                            "SetAgentModel",
                                                            "SlashPaletteMove",
                                                            "RunSlashCommand",
                                                            "ToggleHistoryPanel",
                                                            "ResumeConversation",
                                                            "ForwardRichInputProxyKey",
                                                            "ApproveAgentAction",
                                                            "AllowToolAlways",
                                                            "RejectAgentAction",
                                                            "PickAgentQuestionOption",
                                                            "ConfirmAgentQuestion",
                                                            "SubmitAgentQuestionText",
                                                            "CancelQueuedMessage",
                                                            "AcceptAllAgentChanges",
                                                            "ApprovePlan",
                                                            "RefinePlan",
                                                            "ClearAgentConversation",
                                                            "StopAgentStream",
                                                            "ContinueAgent",
                                                            "AnalyzeBlock",
                                                            "RunBlockFix",
                                                            "DismissBlockFix",
                                                            "RevealBlockFix",
                                                            "CancelAgentCommand",
                                                            "AutoFixBlock",
                                                            "OpenInAgent",
                                                            "DetachBlock",
                                                            "ApplyCorrection",
                                                            "DismissCorrection",
                                                            "ToggleGitDiff",
                                                            "ToggleBranchDiff",
                                                            "StageBranchFile",
                                                            "StageAllBranchFiles",
                                                            "UnstageAllBranchFiles",
                                                            "DiscardBranchFile",
                                                            "DiscardBranchFileConfirmed",
                                                            "DiscardAllBranchChanges",
                                                            "DiscardAllBranchChangesConfirmed",
                                                            "GenerateBranchCommitMsg",
                                                            "CommitBranchChanges",
                                                            "DismissCommitError",
                                                            "CopyCommitError",
                                                            "PushBranchChanges",
                                                            "CommitAndPushBranch",
                                                            "PullBranchChanges",
                                                            "ToggleBranchMenu",
                                                            "CloseBranchMenu",
                                                            "BranchListLoaded",
                                                            "SwitchBranch",
                                                            "CreateBranchFromInput",
                                                            "ToggleFolderMenu",
                                                            "CloseFolderMenu",
                                                            "FolderListLoaded",
                                                            "ChangeDirectory",
                                                            "RevertLastAgentTurn",
                                                            "ToggleCheckpointPreview",
                                                            "CloseCheckpointPreview",
                                                            "DismissConfirm",
                                                            "ResolveConfirm",
                                                            "RevertLastAgentTurnConfirmed",
                                                            "RestoreToMessageConfirmed",
                                                            "ConfirmCloseWindow",
                                                            "CancelCloseWindow",
                                                            "ToggleBlockMenu",
                                                            "CloseBlockMenu",
                                                            "CopyBlockOutput",
                                                            "CopyBlockCommandAndOutput",
                                                            "ScrollBlockToTop",
                                                            "ScrollBlockToBottom",
                                                            "OpenBlockMenuAtClick",
                                                            "ToggleBlockFilter",
                                                            "CloseBlockFilter",
                                                            "ToggleBlockFilterRegex",
                                                            "ConfirmDialogKey"};

// Flags by the same position as kActionNames, thirteen to a full row. ToggleDiffExpand is at
// position 59 counted from 0, and 59 = 4 * 13 + 7, so its flag is the eighth of the fifth row: a
// true among false ones. Related actions can differ: CopyText at 60 is false while Copy at 65 is
// true, and ClearBlockHints itself, at 17, is false. Count the position before changing a flag.
constexpr std::array<bool, 154> kClearsHints = {
    false, false, true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    true,  true,  true,  true,  false, true,  true,  true,  true,  true,  true,  true,  true,
    true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,
    false, false, false, false, false, false, false, true,  false, false, false, false, true,
    true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  false,
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    true,  false, false, true,  true,  false, true,  true,  false, false, false, false, false,
    false, true,  true,  false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, true,  true,  false, false,
    true,  true,  true,  true,  true,  true,  true,  true,  true,  true,  false};

// Stops the build when the action list grows or shrinks without the name table. It compares sizes
// only; the order of the entries, and the flags in kClearsHints, have to be kept in step by hand.
static_assert(kActionNames.size() == kTerminalActionCount);

// Writes values the way the action's debug text shows them: texts quoted with escapes,
// enums by name, optionals as Some(..)/None.
class DebugWriter {
 public:
  // The text starts with the bare action name. What follows decides its shape: nothing for an
  // action without payload, braces after the first field, or parentheses for a single unnamed
  // value.
  explicit DebugWriter(std::string_view name) : out_(name) {}

  // The first field opens the brace and later ones add a comma, with fields_ telling them apart;
  // finish() adds the closing brace. Two calls on an action X give X { a: 1, b: true }. Returning
  // the writer lets the calls be chained. The value goes through the put overload for its type, so
  // a payload member of a new type needs an overload of its own.
  template <typename T>
  DebugWriter& field(std::string_view name, const T& value) {
    out_ += fields_ == 0 ? " { " : ", ";
    out_ += name;
    out_ += ": ";
    put(value);
    ++fields_;
    return *this;
  }
  // For an action that wraps one unnamed value, as in ShiftHeld(true). It leaves fields_ at 0, so
  // finish() adds no brace; an action uses either this or the field calls, not both.
  template <typename T>
  void tuple(const T& value) {
    out_ += '(';
    put(value);
    out_ += ')';
  }
  // A byte payload for the program: only its length, since it may be a typed password.
  void bytes_field(std::string_view name, const std::string& bytes) {
    out_ += fields_ == 0 ? " { " : ", ";
    out_ += fmt::format("{}: <{} bytes>", name, bytes.size());
    ++fields_;
  }
  // The unnamed counterpart of bytes_field: three bytes read as (<3 bytes>), and the content is
  // not written.
  void bytes_tuple(const std::string& bytes) { out_ += fmt::format("(<{} bytes>)", bytes.size()); }
  // Callable only on an expiring writer, because it moves the text out; nothing should be written
  // afterwards. The explicit move is needed since out_ is a member, which a plain return would
  // copy.
  std::string finish() && {
    if (fields_ > 0) out_ += " }";
    return std::move(out_);
  }

 private:
  // A string literal handed to put() would land here and print as true, since a pointer converts
  // to bool before it converts to std::string. Constant words are therefore appended to out_
  // directly.
  void put(bool v) { out_ += v ? "true" : "false"; }
  void put(std::size_t v) { out_ += fmt::format("{}", v); }
  void put(std::int32_t v) { out_ += fmt::format("{}", v); }
  void put(float v) {
    // Whole numbers keep their ".0", as a float's debug form does.
    if (v == static_cast<float>(static_cast<long long>(v)) && v > -1e15f && v < 1e15f) {
      out_ += fmt::format("{:.1f}", v);
    } else {
      // Without a precision, fmt writes the shortest decimal text that reads back as the same
      // float, so 0.1f comes out as 0.1.
      out_ += fmt::format("{}", v);
    }
  }
  // Keeps the text on one line and its end recognisable: a quote, a backslash and the common
  // control characters are escaped, so a"b is written as "a\"b". Line feeds in a pasted text
  // therefore can't break up a log line.
  void put(const std::string& v) {
    out_ += '"';
    for (const char c : v) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          // The cast matters where char is signed: bytes from 0x80 up would be negative and count
          // as control characters. With it they pass unchanged, so UTF-8 text stays readable.
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out_ += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }
  // Keeps an absent text apart from an empty one: the first prints as None, the second as
  // Some("").
  void put(const std::optional<std::string>& v) {
    if (!v) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    put(*v);
    out_ += ')';
  }
  // Each entry is quoted and escaped by the string overload, so a comma inside an entry can't be
  // taken for a separator: the entries a,b and c give ["a,b", "c"]. An empty list gives []. There
  // is no limit on the length, so a long list makes a long text.
  void put(const std::vector<std::string>& v) {
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out_ += ", ";
      put(v[i]);
    }
    out_ += ']';
  }
  // Each path is converted to a string first and is then quoted and escaped as text.
  void put(const std::vector<std::filesystem::path>& v) {
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out_ += ", ";
      put(v[i].string());
    }
    out_ += ']';
  }
  void put(const kelmora_persistence::Uuid& v) { out_ += v.to_string(); }
  // Both coordinates go through the float overload, so the point 3, 4.5 reads Vector2F(3.0, 4.5).
  void put(const pembraui_core::core::Vector2F& v) {
    out_ += "Vector2F(";
    put(v.x);
    out_ += ", ";
    put(v.y);
    out_ += ')';
  }
  // Writes its own braces straight into out_ rather than through field(), because fields_ counts
  // the fields of the outer action. Counting these too would put a comma where the outer action's
  // opening brace belongs.
  void put(const pembraui_core::core::ModifiersState& m) {
    out_ += "ModifiersState { alt: ";
    put(m.alt);
    out_ += ", cmd: ";
    put(m.cmd);
    out_ += ", shift: ";
    put(m.shift);
    out_ += ", ctrl: ";
    put(m.ctrl);
    out_ += ", func: ";
    put(m.func);
    out_ += " }";
  }
  // There is no default case, which lets a compiler that checks switches over enums point out a
  // button missing here. A value outside the list adds nothing to the text.
  void put(MouseButton b) {
    switch (b) {
      case MouseButton::Left:
        out_ += "Left";
        break;
      case MouseButton::Middle:
        out_ += "Middle";
        break;
      case MouseButton::Right:
        out_ += "Right";
        break;
      case MouseButton::None:
        out_ += "None";
        break;
      case MouseButton::WheelUp:
        out_ += "WheelUp";
        break;
      case MouseButton::WheelDown:
        out_ += "WheelDown";
        break;
    }
  }
  void put(MouseEventKind k) {
    // The numeric value of the kind picks the word, so the enumerators must count up from 0 in
    // this order. at() throws std::out_of_range for a value past the end instead of reading beyond
    // the table.
    constexpr std::array<std::string_view, 3> kKinds = {"Press", "Release", "Motion"};
    out_ += kKinds.at(static_cast<std::size_t>(k));
  }
  // Two-way choices: a value other than Name prints as Size, and below a value other than Grid
  // prints as List. A third enumerator in either needs more than its declaration.
  void put(DirSort s) { out_ += s == DirSort::Name ? "Name" : "Size"; }
  void put(DirView v) { out_ += v == DirView::Grid ? "Grid" : "List"; }
  void put(ChatMode m) {
    // Picked by numeric value as for the mouse event kinds: 0 is Agent and 4 is Ask. A new mode
    // needs its word at the matching position, and one past the end throws.
    constexpr std::array<std::string_view, 5> kModes = {"Agent", "Plan", "Debug", "Multitask",
                                                        "Ask"};
    out_ += kModes.at(static_cast<std::size_t>(m));
  }
  // Recurses into the boxed action, which builds its text with a writer of its own, so the field
  // counts of the two don't mix. An empty box prints None.
  void put(const BoxedAction& b) { out_ += b.action ? b.action->debug_text() : "None"; }

  std::string out_;
  int fields_ = 0;
};

// From here on there is one overload for each action whose payload shows in the debug text.
// debug_text() finds them by overload resolution; an action without one still compiles and prints
// its bare name. The labels are plain strings, so renaming a member doesn't change the text by
// itself.
void describe(DebugWriter& w, const RemovePendingAttachment& a) {
  w.field("index", a.index);
}
void describe(DebugWriter& w, const CmdHistResizeBy& a) {
  w.field("dy", a.dy);
}
void describe(DebugWriter& w, const CmdHistoryClick& a) {
  w.field("index", a.index);
}
void describe(DebugWriter& w, const SideCardResizeBy& a) {
  w.field("dy", a.dy);
}
void describe(DebugWriter& w, const SideShellFollowTail& a) {
  w.field("follow", a.follow);
}
void describe(DebugWriter& w, const AttachDroppedFiles& a) {
  w.field("paths", a.paths);
}
void describe(DebugWriter& w, const OpenImageViewer& a) {
  w.field("index", a.index);
}
void describe(DebugWriter& w, const ImageViewerNav& a) {
  w.field("delta", a.delta);
}
void describe(DebugWriter& w, const HistorySearchClick& a) {
  w.field("index", a.index);
}
// The action wraps a single unnamed value, hence the tuple form: typing ls gives
// HistorySearchQueryAppend("ls").
void describe(DebugWriter& w, const HistorySearchQueryAppend& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const WorkflowSearchClick& a) {
  w.field("index", a.index);
}
void describe(DebugWriter& w, const WorkflowSearchQueryAppend& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const ClickPathCompletion& a) {
  w.field("index", a.index);
}
// Fields appear in the order of the calls. Block 7 with a directory src reads SelectDirEntry {
// block_id: 7, name: "src", is_dir: true }.
void describe(DebugWriter& w, const SelectDirEntry& a) {
  w.field("block_id", a.block_id).field("name", a.name).field("is_dir", a.is_dir);
}
void describe(DebugWriter& w, const OpenDirEntry& a) {
  w.field("block_id", a.block_id).field("name", a.name).field("is_dir", a.is_dir);
}
void describe(DebugWriter& w, const SelectLink& a) {
  w.field("block_id", a.block_id).field("url", a.url);
}
void describe(DebugWriter& w, const OpenLink& a) {
  w.field("url", a.url);
}
void describe(DebugWriter& w, const ToggleBlockExpansion& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ToggleAgentThinking& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ToggleToolStep& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ToggleDiffExpand& a) {
  w.field("tool_id", a.tool_id);
}
void describe(DebugWriter& w, const CopyText& a) {
  w.field("text", a.text);
}
void describe(DebugWriter& w, const SetDirSort& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const SetDirView& a) {
  w.tuple(a.value);
}
// What goes to the shell's terminal may be typed secrets, so this must stay on the bytes form;
// tuple() would print the text itself. Three bytes read as SendPty(<3 bytes>).
void describe(DebugWriter& w, const SendPty& a) {
  w.bytes_tuple(a.value);
}
void describe(DebugWriter& w, const ShiftHeld& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const CtrlHeld& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const AltHeld& a) {
  w.tuple(a.value);
}
void describe(DebugWriter& w, const CmdHeld& a) {
  w.tuple(a.value);
}
// Position and modifiers print as nested groups and the two enums as bare words, each through its
// own put overload.
void describe(DebugWriter& w, const TerminalMouse& a) {
  w.field("position", a.position)
      .field("button", a.button)
      .field("kind", a.kind)
      .field("modifiers", a.modifiers);
}
void describe(DebugWriter& w, const TerminalWheel& a) {
  w.field("position", a.position).field("delta_y", a.delta_y).field("modifiers", a.modifiers);
}
void describe(DebugWriter& w, const BlockScroll& a) {
  w.field("delta_y", a.delta_y);
}
void describe(DebugWriter& w, const DragSelectScrollCheck& a) {
  w.field("cursor_y", a.cursor_y);
}
void describe(DebugWriter& w, const SetChatMode& a) {
  w.field("mode", a.mode);
}
void describe(DebugWriter& w, const SetAgentModel& a) {
  w.field("model_id", a.model_id);
}
void describe(DebugWriter& w, const SlashPaletteMove& a) {
  w.field("forward", a.forward);
}
void describe(DebugWriter& w, const RunSlashCommand& a) {
  w.field("name", a.name);
}
void describe(DebugWriter& w, const ResumeConversation& a) {
  w.field("conversation_id", a.conversation_id);
}
// The key bytes are shown as a length for the same reason as in SendPty. They come first, in a
// statement of their own, because bytes_field() can't be chained; the following field() sees one
// field written and continues with a comma.
void describe(DebugWriter& w, const ForwardRichInputProxyKey& a) {
  w.bytes_field("bytes", a.bytes);
  w.field("delta", a.delta);
}
void describe(DebugWriter& w, const ApproveAgentAction& a) {
  w.field("action_id", a.action_id);
}
void describe(DebugWriter& w, const AllowToolAlways& a) {
  w.field("action_id", a.action_id);
}
void describe(DebugWriter& w, const RejectAgentAction& a) {
  w.field("action_id", a.action_id).field("feedback", a.feedback);
}
void describe(DebugWriter& w, const PickAgentQuestionOption& a) {
  w.field("action_id", a.action_id).field("option", a.option);
}
void describe(DebugWriter& w, const ConfirmAgentQuestion& a) {
  w.field("action_id", a.action_id);
}
void describe(DebugWriter& w, const SubmitAgentQuestionText& a) {
  w.field("action_id", a.action_id);
}
void describe(DebugWriter& w, const CancelQueuedMessage& a) {
  w.field("queue_id", a.queue_id);
}
void describe(DebugWriter& w, const ApprovePlan& a) {
  w.field("plan_id", a.plan_id);
}
void describe(DebugWriter& w, const RefinePlan& a) {
  w.field("plan_id", a.plan_id);
}
void describe(DebugWriter& w, const AnalyzeBlock& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const RunBlockFix& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const DismissBlockFix& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const RevealBlockFix& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const CancelAgentCommand& a) {
  w.field("task_id", a.task_id);
}
void describe(DebugWriter& w, const AutoFixBlock& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const OpenInAgent& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const DetachBlock& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const StageBranchFile& a) {
  w.field("rel_path", a.rel_path);
}
void describe(DebugWriter& w, const DiscardBranchFile& a) {
  w.field("rel_path", a.rel_path);
}
void describe(DebugWriter& w, const DiscardBranchFileConfirmed& a) {
  w.field("rel_path", a.rel_path);
}
void describe(DebugWriter& w, const CopyCommitError& a) {
  w.field("text", a.text);
}
void describe(DebugWriter& w, const BranchListLoaded& a) {
  w.field("branches", a.branches);
}
void describe(DebugWriter& w, const SwitchBranch& a) {
  w.field("name", a.name).field("force", a.force);
}
void describe(DebugWriter& w, const FolderListLoaded& a) {
  w.field("dir", a.dir).field("dirs", a.dirs);
}
void describe(DebugWriter& w, const ChangeDirectory& a) {
  w.field("path", a.path);
}
void describe(DebugWriter& w, const ToggleCheckpointPreview& a) {
  w.field("block_id", a.block_id);
}
// Shows the answer together with the whole action it decides on, so a log line tells what was
// confirmed or turned down and not just that a dialog closed.
void describe(DebugWriter& w, const ResolveConfirm& a) {
  w.field("confirm", a.confirm).field("action", a.action);
}
void describe(DebugWriter& w, const RestoreToMessageConfirmed& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ToggleBlockMenu& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const CopyBlockOutput& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const CopyBlockCommandAndOutput& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ScrollBlockToTop& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ScrollBlockToBottom& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const OpenBlockMenuAtClick& a) {
  w.field("local_x", a.local_x).field("local_y", a.local_y);
}
void describe(DebugWriter& w, const ToggleBlockFilter& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const CloseBlockFilter& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ToggleBlockFilterRegex& a) {
  w.field("block_id", a.block_id);
}
void describe(DebugWriter& w, const ConfirmDialogKey& a) {
  w.field("key", a.key);
}

}  // namespace

// Compares what the boxes hold, not just which object they share. Two boxes on the same action are
// equal without looking inside, and so are two empty ones. With one empty, the test of both
// pointers gives false before either is dereferenced; otherwise the actions are compared, nested
// boxes included.
bool BoxedAction::operator==(const BoxedAction& other) const {
  if (action == other.action) return true;
  return action && other.action && *action == *other.action;
}

// There is no empty state: a default action is a real FocusOutput, so visit() finds a live payload
// in every constructed action.
TerminalAction::TerminalAction() : TerminalAction(actions::FocusOutput{}) {}
// One constructor for each action type, generated from the action list. index_ and the type built
// in storage_ must name the same action, because every later visit() reinterprets the storage by
// that index. If building the payload throws, the constructor fails and the destructor doesn't
// run, so a half-made action is never destroyed.
#define KELMORA_ACTION_CONSTRUCTOR(N)                                                         \
  TerminalAction::TerminalAction(actions::N a) : index_(detail::action_index<actions::N>()) { \
    std::construct_at(reinterpret_cast<actions::N*>(storage_), std::move(a));                 \
  }
KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_CONSTRUCTOR)
#undef KELMORA_ACTION_CONSTRUCTOR

void TerminalAction::destroy() noexcept {
  // Ends the payload's lifetime but leaves index_ as it was. Until a new payload is built the
  // object must not be visited, compared or destroyed again, so callers follow this at once with
  // move_from() or with the end of the object.
  visit([](auto& a) { std::destroy_at(&a); });
}

// Expects storage_ to hold no live payload, as in a constructor; building over a live one would
// skip its destructor and leak what it owns. The type to build comes from the other action's
// index, not from this one's.
void TerminalAction::copy_from(const TerminalAction& other) {
  other.visit(
      [&]<typename A>(const A& a) { std::construct_at(reinterpret_cast<A*>(storage_), a); });
  // Set only after the payload exists, so index_ never names a type whose construction threw.
  index_ = other.index_;
}

// The same precondition as copy_from(): no live payload here. The source keeps its index and a
// moved-from payload, which its own destructor still has to end. Being noexcept, it turns an
// exception from a payload's move into program termination, and the assignments rely on it not
// failing once the old payload is gone.
void TerminalAction::move_from(TerminalAction&& other) noexcept {
  other.visit(
      [&]<typename A>(A& a) { std::construct_at(reinterpret_cast<A*>(storage_), std::move(a)); });
  index_ = other.index_;
}

TerminalAction::TerminalAction(const TerminalAction& other) {
  copy_from(other);
}
TerminalAction::TerminalAction(TerminalAction&& other) noexcept {
  move_from(std::move(other));
}
TerminalAction& TerminalAction::operator=(const TerminalAction& other) {
  if (this != &other) {
    // Copied aside first, so that a throwing copy leaves this action as it was.
    TerminalAction copy(other);
    // Nothing from here on may fail: the old payload is gone and the new one arrives by a noexcept
    // move.
    destroy();
    move_from(std::move(copy));
  }
  return *this;
}
TerminalAction& TerminalAction::operator=(TerminalAction&& other) noexcept {
  // Without this test, assigning an action to itself would destroy the payload and then move from
  // the dead object.
  if (this != &other) {
    destroy();
    move_from(std::move(other));
  }
  return *this;
}
// Also runs for a moved-from action, whose index still names a payload that has to be destroyed.
TerminalAction::~TerminalAction() {
  destroy();
}
bool operator==(const TerminalAction& a, const TerminalAction& b) {
  // Actions of different types are unequal whatever they carry. The test also guards the next
  // line: with equal indexes the second action holds the same A, so the pointer from get_if() can
  // be dereferenced.
  if (a.index_ != b.index_) return false;
  return a.visit([&]<typename A>(const A& x) { return x == *b.get_if<A>(); });
}

BoxedAction box_action(TerminalAction action) {
  // The boxed action is const, so copies of the box can share one object without a change through
  // one showing in another. Moving the argument in spares a copy of its payload.
  return BoxedAction{std::make_shared<const TerminalAction>(std::move(action))};
}

std::string_view TerminalAction::name() const {
  // The view refers to a string literal, so it outlives the action it was asked of.
  return kActionNames[discriminant()];
}

bool TerminalAction::clears_block_hints() const {
  return kClearsHints[discriminant()];
}

std::string TerminalAction::debug_text() const {
  return visit([&](const auto& a) {
    DebugWriter w(name());
    // The requires test picks the overload at compile time. Submit has none and gives just Submit,
    // while BlockScroll with a delta of 3 gives BlockScroll { delta_y: 3.0 }.
    if constexpr (requires { describe(w, a); }) describe(w, a);
    return std::move(w).finish();
  });
}

}  // namespace kelmora::terminal::view::actions
