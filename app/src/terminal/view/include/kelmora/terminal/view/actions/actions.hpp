/*
 * Defines one struct per pane action, a macro that lists them in order, and TerminalAction, which
 * keeps any one of them in a raw buffer beside its number. A sender builds a payload struct and
 * lets it convert; a receiver asks holds or get_if for one type, or has visit call it with the
 * concrete one. The macro generates the numbers, the buffer's size and alignment, the constructors
 * and the visiting switch, so these stay in step with the list. A confirmation carries another
 * action through BoxedAction, whose pointer breaks the recursion of the types.
 */
#pragma once
// actions/ holds the pane's typed actions, the callbacks that push them and the handler's arms.

// The typed action of a terminal pane: every button, menu row, key binding and mouse
// gesture of the pane that changes state dispatches one of these, and the pane's
// `TerminalView::handle_action` carries it out. The alternatives keep their fixed order
// (their index is the action's number), and each one's fields are its payload.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelmora/terminal/view/agent/agent_request.hpp"
#include "kelmora_persistence/records.hpp"
#include "pembraui_core/core/input.hpp"

namespace kelmora::terminal::view::actions {

using view::ChatMode;

// The xterm button codes.
enum class MouseButton : std::uint8_t {
  // The jump from 3 to 64 follows the protocol, which adds 64 for the wheel: 64 + 0 is up and 64 +
  // 1 is down. Renumbering these for neatness would break that match.
  Left = 0,
  Middle = 1,
  Right = 2,
  None = 3,
  WheelUp = 64,
  WheelDown = 65
};
// Unlike the button values these are not xterm codes; there, motion is marked by adding 32 to the
// button code, so a mouse report has to be worked out from the button and the kind together.
enum class MouseEventKind : std::uint8_t { Press = 0, Release = 1, Motion = 2 };
enum class DirSort : std::uint8_t { Name = 0, Size = 1 };
enum class DirView : std::uint8_t { Grid = 0, List = 1 };

// Declared ahead because BoxedAction names it before its definition can exist: the definition
// needs the size of ResolveConfirm, which contains a BoxedAction. A shared_ptr to an incomplete
// type is allowed, a direct member is not.
struct TerminalAction;
// An action carried inside another (a confirmation's); never null once built, compared by
// what it holds.
struct BoxedAction {
  // Copies of a box share one action, and as it is const no holder can change it under another. A
  // default-constructed box, such as the one in ResolveConfirm{}, holds a null pointer until a
  // built one is assigned.
  std::shared_ptr<const TerminalAction> action;
  // Only declared here, since comparing the held actions needs the complete TerminalAction. A
  // defaulted operator would compare the pointers instead, making two separately built boxes with
  // the same content unequal.
  bool operator==(const BoxedAction& other) const;
};

// The first type of the list and so number 0, which is also where index_ starts. As with the other
// structs without fields, any two values compare equal: the type alone is the message.
struct FocusOutput {
  friend bool operator==(const FocusOutput&, const FocusOutput&) = default;
};
struct FocusInput {
  friend bool operator==(const FocusInput&, const FocusInput&) = default;
};
// The index is a position in a list kept outside the action. Nothing here ties it to the item that
// stood there at dispatch, so it only makes sense against the list as it is when the action is
// handled.
struct RemovePendingAttachment {
  std::size_t index = 0;
  friend bool operator==(const RemovePendingAttachment&, const RemovePendingAttachment&) = default;
};
struct CloseCmdHistory {
  friend bool operator==(const CloseCmdHistory&, const CloseCmdHistory&) = default;
};
// dy is a change and not a height, so each action of a drag counts and leaving one out loses that
// part of the movement. Equality on the float is exact, and a NaN makes an action unequal even to
// itself.
struct CmdHistResizeBy {
  float dy = 0;
  friend bool operator==(const CmdHistResizeBy&, const CmdHistResizeBy&) = default;
};
struct CmdHistoryClick {
  std::size_t index = 0;
  friend bool operator==(const CmdHistoryClick&, const CmdHistoryClick&) = default;
};
struct OpenSideCmdHistory {
  friend bool operator==(const OpenSideCmdHistory&, const OpenSideCmdHistory&) = default;
};
struct AcceptRichGhost {
  friend bool operator==(const AcceptRichGhost&, const AcceptRichGhost&) = default;
};
struct CloseSideCommand {
  friend bool operator==(const CloseSideCommand&, const CloseSideCommand&) = default;
};
struct ResetSideShell {
  friend bool operator==(const ResetSideShell&, const ResetSideShell&) = default;
};
struct CancelSideCommand {
  friend bool operator==(const CancelSideCommand&, const CancelSideCommand&) = default;
};
struct SideCardResizeBy {
  float dy = 0;
  friend bool operator==(const SideCardResizeBy&, const SideCardResizeBy&) = default;
};
// Carries the wanted state, unlike the Toggle types, which carry none. Sending the same value
// twice therefore asks for the same thing twice and does not flip it back.
struct SideShellFollowTail {
  bool follow = false;
  friend bool operator==(const SideShellFollowTail&, const SideShellFollowTail&) = default;
};
// All paths of one drop travel in one action. Equality is by order and by spelling: the same files
// in another order differ, and so do "a/b" and "a/./b", because comparing paths doesn't consult
// the disk.
struct AttachDroppedFiles {
  std::vector<std::filesystem::path> paths;
  friend bool operator==(const AttachDroppedFiles&, const AttachDroppedFiles&) = default;
};
struct OpenImageViewer {
  std::size_t index = 0;
  friend bool operator==(const OpenImageViewer&, const OpenImageViewer&) = default;
};
struct CloseImageViewer {
  friend bool operator==(const CloseImageViewer&, const CloseImageViewer&) = default;
};
// A signed step relative to the current image, so one type serves both directions, whereas
// OpenImageViewer names an absolute position.
struct ImageViewerNav {
  std::int32_t delta = 0;
  friend bool operator==(const ImageViewerNav&, const ImageViewerNav&) = default;
};
struct ClearBlockHints {
  friend bool operator==(const ClearBlockHints&, const ClearBlockHints&) = default;
};
struct HistoryUp {
  friend bool operator==(const HistoryUp&, const HistoryUp&) = default;
};
struct HistoryDown {
  friend bool operator==(const HistoryDown&, const HistoryDown&) = default;
};
// The history search has eight types of its own, from this one to HistorySearchQueryAppend, and
// the workflow search below mirrors them one for one. They share no base or flag, so a change to
// how one search behaves has to be repeated for the other where both should match.
struct HistorySearchOpen {
  friend bool operator==(const HistorySearchOpen&, const HistorySearchOpen&) = default;
};
struct HistorySearchUp {
  friend bool operator==(const HistorySearchUp&, const HistorySearchUp&) = default;
};
struct HistorySearchDown {
  friend bool operator==(const HistorySearchDown&, const HistorySearchDown&) = default;
};
struct HistorySearchAccept {
  friend bool operator==(const HistorySearchAccept&, const HistorySearchAccept&) = default;
};
struct HistorySearchClose {
  friend bool operator==(const HistorySearchClose&, const HistorySearchClose&) = default;
};
// Carries the row's position and not the command's text, so it depends on the result list still
// being the one that was clicked.
struct HistorySearchClick {
  std::size_t index = 0;
  friend bool operator==(const HistorySearchClick&, const HistorySearchClick&) = default;
};
struct HistorySearchBackspace {
  friend bool operator==(const HistorySearchBackspace&, const HistorySearchBackspace&) = default;
};
struct HistorySearchQueryAppend {
  std::string value;
  friend bool operator==(const HistorySearchQueryAppend&,
                         const HistorySearchQueryAppend&) = default;
};
struct WorkflowSearchOpen {
  friend bool operator==(const WorkflowSearchOpen&, const WorkflowSearchOpen&) = default;
};
struct WorkflowSearchUp {
  friend bool operator==(const WorkflowSearchUp&, const WorkflowSearchUp&) = default;
};
struct WorkflowSearchDown {
  friend bool operator==(const WorkflowSearchDown&, const WorkflowSearchDown&) = default;
};
struct WorkflowSearchAccept {
  friend bool operator==(const WorkflowSearchAccept&, const WorkflowSearchAccept&) = default;
};
struct WorkflowSearchClose {
  friend bool operator==(const WorkflowSearchClose&, const WorkflowSearchClose&) = default;
};
struct WorkflowSearchClick {
  std::size_t index = 0;
  friend bool operator==(const WorkflowSearchClick&, const WorkflowSearchClick&) = default;
};
struct WorkflowSearchBackspace {
  friend bool operator==(const WorkflowSearchBackspace&, const WorkflowSearchBackspace&) = default;
};
struct WorkflowSearchQueryAppend {
  std::string value;
  friend bool operator==(const WorkflowSearchQueryAppend&,
                         const WorkflowSearchQueryAppend&) = default;
};
// Moving between a workflow's arguments has no counterpart among the history search types. The
// direction is in the type, so neither this nor WorkflowArgNext has a field.
struct WorkflowArgPrev {
  friend bool operator==(const WorkflowArgPrev&, const WorkflowArgPrev&) = default;
};
struct WorkflowArgNext {
  friend bool operator==(const WorkflowArgNext&, const WorkflowArgNext&) = default;
};
struct ToggleVimMode {
  friend bool operator==(const ToggleVimMode&, const ToggleVimMode&) = default;
};
// Forward and backward are two types here, while SlashPaletteMove puts the direction in a bool;
// code that treats both directions alike has to name both types.
struct TabComplete {
  friend bool operator==(const TabComplete&, const TabComplete&) = default;
};
struct TabCompletePrev {
  friend bool operator==(const TabCompletePrev&, const TabCompletePrev&) = default;
};
struct AcceptCompletion {
  friend bool operator==(const AcceptCompletion&, const AcceptCompletion&) = default;
};
struct DismissCompletion {
  friend bool operator==(const DismissCompletion&, const DismissCompletion&) = default;
};
struct ClickPathCompletion {
  std::size_t index = 0;
  friend bool operator==(const ClickPathCompletion&, const ClickPathCompletion&) = default;
};
struct AcceptGhost {
  friend bool operator==(const AcceptGhost&, const AcceptGhost&) = default;
};
struct Submit {
  friend bool operator==(const Submit&, const Submit&) = default;
};
struct InsertNewline {
  friend bool operator==(const InsertNewline&, const InsertNewline&) = default;
};
struct Interrupt {
  friend bool operator==(const Interrupt&, const Interrupt&) = default;
};
struct ToggleRichInput {
  friend bool operator==(const ToggleRichInput&, const ToggleRichInput&) = default;
};
struct SubmitRichInput {
  friend bool operator==(const SubmitRichInput&, const SubmitRichInput&) = default;
};
struct ToggleVoiceInput {
  friend bool operator==(const ToggleVoiceInput&, const ToggleVoiceInput&) = default;
};
struct OpenFilePicker {
  friend bool operator==(const OpenFilePicker&, const OpenFilePicker&) = default;
};
// The entry is identified by its block together with its name, so equal names in two listings stay
// apart. is_dir is recorded at dispatch and keeps that value even if the entry changes on disk
// before the action is handled.
struct SelectDirEntry {
  std::uint64_t block_id = 0;
  std::string name;
  bool is_dir = false;
  friend bool operator==(const SelectDirEntry&, const SelectDirEntry&) = default;
};
// Has the same fields as SelectDirEntry, but the types don't convert into each other, so a
// selection can't be passed where an opening is expected.
struct OpenDirEntry {
  std::uint64_t block_id = 0;
  std::string name;
  bool is_dir = false;
  friend bool operator==(const OpenDirEntry&, const OpenDirEntry&) = default;
};
// The block is part of the payload, so the same address in two blocks gives two different
// selections. OpenLink leaves the block out, and there the two would compare equal.
struct SelectLink {
  std::uint64_t block_id = 0;
  std::string url;
  friend bool operator==(const SelectLink&, const SelectLink&) = default;
};
struct OpenLink {
  std::string url;
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
// Names the block but not the state it should end in, so the outcome depends on the state at
// handling time and a repeated dispatch is not the same as a single one.
struct ToggleBlockExpansion {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleBlockExpansion&, const ToggleBlockExpansion&) = default;
};
struct ToggleAgentThinking {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleAgentThinking&, const ToggleAgentThinking&) = default;
};
struct ToggleToolStep {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleToolStep&, const ToggleToolStep&) = default;
};
// Keyed by a tool's string id, where the neighbouring toggles use a numeric block id; the two
// kinds of key can't stand in for each other.
struct ToggleDiffExpand {
  std::string tool_id;
  friend bool operator==(const ToggleDiffExpand&, const ToggleDiffExpand&) = default;
};
// Holds its own copy of the text, so what is copied is fixed at dispatch. The Copy action has no
// payload and leaves the choice of text to the moment it is handled.
struct CopyText {
  std::string text;
  friend bool operator==(const CopyText&, const CopyText&) = default;
};
struct ClearInputEditorSelection {
  friend bool operator==(const ClearInputEditorSelection&,
                         const ClearInputEditorSelection&) = default;
};
struct SetDirSort {
  DirSort value = DirSort::Name;
  friend bool operator==(const SetDirSort&, const SetDirSort&) = default;
};
struct SetDirView {
  DirView value = DirView::Grid;
  friend bool operator==(const SetDirView&, const SetDirView&) = default;
};
// The string keeps its length, so control characters and zero bytes are possible content: the up
// arrow sequence ESC [ A is three bytes. debug_text gives only the count for such bytes, which
// keeps typed input out of its output.
struct SendPty {
  std::string value;
  friend bool operator==(const SendPty&, const SendPty&) = default;
};
struct Copy {
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Paste {
  // From the desktop's second selection (the middle button) rather than the clipboard.
  bool selection = false;
  friend bool operator==(const Paste&, const Paste&) = default;
};
// The four Held actions report the key's state as a value, true or false. A repeated report thus
// says the same thing again and can't get out of step as a toggle could.
struct ShiftHeld {
  bool value = false;
  friend bool operator==(const ShiftHeld&, const ShiftHeld&) = default;
};
struct CtrlHeld {
  bool value = false;
  friend bool operator==(const CtrlHeld&, const CtrlHeld&) = default;
};
struct AltHeld {
  bool value = false;
  friend bool operator==(const AltHeld&, const AltHeld&) = default;
};
struct CmdHeld {
  bool value = false;
  friend bool operator==(const CmdHeld&, const CmdHeld&) = default;
};
// The button and the kind are independent fields, so a receiver has to read both; a
// default-constructed value describes a left press. The modifiers are stored with the event, so
// they don't depend on the ShiftHeld family of actions.
struct TerminalMouse {
  pembraui_core::core::Vector2F position;
  MouseButton button = MouseButton::Left;
  MouseEventKind kind = MouseEventKind::Press;
  pembraui_core::core::ModifiersState modifiers;
  friend bool operator==(const TerminalMouse&, const TerminalMouse&) = default;
};
// delta_y has no meaning without in_lines: 3 is three lines when the flag is set and three pixels
// when it is not. Equality includes the flag, so those two events differ.
struct TerminalWheel {
  pembraui_core::core::Vector2F position;
  float delta_y = 0;
  pembraui_core::core::ModifiersState modifiers;
  // A mouse wheel's notches count lines; a touchpad's deltas are pixels.
  bool in_lines = false;
  friend bool operator==(const TerminalWheel&, const TerminalWheel&) = default;
};
// Carries a bare amount with neither a position nor a unit flag, so a sender holding wheel notches
// has to convert them before building it.
struct BlockScroll {
  float delta_y = 0;
  friend bool operator==(const BlockScroll&, const BlockScroll&) = default;
};
// cursor_y is a position, in contrast to the delta of BlockScroll; passing one where the other is
// meant would compile, since both are plain floats.
struct DragSelectScrollCheck {
  float cursor_y = 0;
  friend bool operator==(const DragSelectScrollCheck&, const DragSelectScrollCheck&) = default;
};
struct UserScrollInteraction {
  friend bool operator==(const UserScrollInteraction&, const UserScrollInteraction&) = default;
};
struct ToggleInputTypeLock {
  friend bool operator==(const ToggleInputTypeLock&, const ToggleInputTypeLock&) = default;
};
struct ToggleModeMenu {
  friend bool operator==(const ToggleModeMenu&, const ToggleModeMenu&) = default;
};
// Sets a given mode and doesn't step to the next one. A value built without an argument asks for
// Agent.
struct SetChatMode {
  ChatMode mode = ChatMode::Agent;
  friend bool operator==(const SetChatMode&, const SetChatMode&) = default;
};
struct ToggleModelMenu {
  friend bool operator==(const ToggleModelMenu&, const ToggleModelMenu&) = default;
};
struct SetAgentModel {
  std::string model_id;
  friend bool operator==(const SetAgentModel&, const SetAgentModel&) = default;
};
// forward defaults to false, so SlashPaletteMove{} is a move backward and not a neutral value.
struct SlashPaletteMove {
  bool forward = false;
  friend bool operator==(const SlashPaletteMove&, const SlashPaletteMove&) = default;
};
struct RunSlashCommand {
  std::string name;
  friend bool operator==(const RunSlashCommand&, const RunSlashCommand&) = default;
};
struct ToggleHistoryPanel {
  friend bool operator==(const ToggleHistoryPanel&, const ToggleHistoryPanel&) = default;
};
struct ResumeConversation {
  kelmora_persistence::Uuid conversation_id;
  friend bool operator==(const ResumeConversation&, const ResumeConversation&) = default;
};
// Holds raw bytes and a signed step side by side. Both take part in equality, so equal bytes with
// steps of 1 and -1 are different actions.
struct ForwardRichInputProxyKey {
  std::string bytes;
  std::int32_t delta = 0;
  friend bool operator==(const ForwardRichInputProxyKey&,
                         const ForwardRichInputProxyKey&) = default;
};
// action_id names an action of the agent and has nothing to do with discriminant(), the number of
// a TerminalAction. Approving, always allowing and rejecting all use the same kind of id, so only
// the type tells the three decisions apart.
struct ApproveAgentAction {
  kelmora_persistence::Uuid action_id;
  friend bool operator==(const ApproveAgentAction&, const ApproveAgentAction&) = default;
};
struct AllowToolAlways {
  kelmora_persistence::Uuid action_id;
  friend bool operator==(const AllowToolAlways&, const AllowToolAlways&) = default;
};
// Missing feedback and empty feedback are distinct: a value holding nullopt compares unequal to
// one holding "".
struct RejectAgentAction {
  kelmora_persistence::Uuid action_id;
  std::optional<std::string> feedback;
  friend bool operator==(const RejectAgentAction&, const RejectAgentAction&) = default;
};
// The option is sent as its text and not as a position, so two options with the same wording under
// one question could not be told apart.
struct PickAgentQuestionOption {
  kelmora_persistence::Uuid action_id;
  std::string option;
  friend bool operator==(const PickAgentQuestionOption&, const PickAgentQuestionOption&) = default;
};
struct ConfirmAgentQuestion {
  kelmora_persistence::Uuid action_id;
  friend bool operator==(const ConfirmAgentQuestion&, const ConfirmAgentQuestion&) = default;
};
// Carries only the id and no text, despite its name, so the handler has to fetch what was typed
// from wherever it is kept, at the moment of handling.
struct SubmitAgentQuestionText {
  kelmora_persistence::Uuid action_id;
  friend bool operator==(const SubmitAgentQuestionText&, const SubmitAgentQuestionText&) = default;
};
// Identifies the message by id and not by its place in the queue, so the payload still names the
// same message after others have left the queue.
struct CancelQueuedMessage {
  kelmora_persistence::Uuid queue_id;
  friend bool operator==(const CancelQueuedMessage&, const CancelQueuedMessage&) = default;
};
struct AcceptAllAgentChanges {
  friend bool operator==(const AcceptAllAgentChanges&, const AcceptAllAgentChanges&) = default;
};
struct ApprovePlan {
  kelmora_persistence::Uuid plan_id;
  friend bool operator==(const ApprovePlan&, const ApprovePlan&) = default;
};
struct RefinePlan {
  kelmora_persistence::Uuid plan_id;
  friend bool operator==(const RefinePlan&, const RefinePlan&) = default;
};
struct ClearAgentConversation {
  friend bool operator==(const ClearAgentConversation&, const ClearAgentConversation&) = default;
};
struct StopAgentStream {
  friend bool operator==(const StopAgentStream&, const StopAgentStream&) = default;
};
struct ContinueAgent {
  friend bool operator==(const ContinueAgent&, const ContinueAgent&) = default;
};
// The block-fix actions from here to RevealBlockFix have the same single field and differ only in
// type. Each carries the block's id and never the fix itself, so whatever is run or shown is
// looked up when the action is handled.
struct AnalyzeBlock {
  std::uint64_t block_id = 0;
  friend bool operator==(const AnalyzeBlock&, const AnalyzeBlock&) = default;
};
struct RunBlockFix {
  std::uint64_t block_id = 0;
  friend bool operator==(const RunBlockFix&, const RunBlockFix&) = default;
};
struct DismissBlockFix {
  std::uint64_t block_id = 0;
  friend bool operator==(const DismissBlockFix&, const DismissBlockFix&) = default;
};
struct RevealBlockFix {
  std::uint64_t block_id = 0;
  friend bool operator==(const RevealBlockFix&, const RevealBlockFix&) = default;
};
// task_id is a string, not a Uuid as in the approval actions nor a block number, so ids from those
// can't be passed here without a conversion.
struct CancelAgentCommand {
  std::string task_id;
  friend bool operator==(const CancelAgentCommand&, const CancelAgentCommand&) = default;
};
struct AutoFixBlock {
  std::uint64_t block_id = 0;
  friend bool operator==(const AutoFixBlock&, const AutoFixBlock&) = default;
};
struct OpenInAgent {
  std::uint64_t block_id = 0;
  friend bool operator==(const OpenInAgent&, const OpenInAgent&) = default;
};
struct DetachBlock {
  std::uint64_t block_id = 0;
  friend bool operator==(const DetachBlock&, const DetachBlock&) = default;
};
struct ApplyCorrection {
  friend bool operator==(const ApplyCorrection&, const ApplyCorrection&) = default;
};
struct DismissCorrection {
  friend bool operator==(const DismissCorrection&, const DismissCorrection&) = default;
};
struct ToggleGitDiff {
  friend bool operator==(const ToggleGitDiff&, const ToggleGitDiff&) = default;
};
struct ToggleBranchDiff {
  friend bool operator==(const ToggleBranchDiff&, const ToggleBranchDiff&) = default;
};
// Holds a path relative to a base that the action doesn't carry, so it can be resolved only
// together with the repository it was built for. The variants for all files have no payload and
// leave the set of files to the handler.
struct StageBranchFile {
  std::string rel_path;
  friend bool operator==(const StageBranchFile&, const StageBranchFile&) = default;
};
struct StageAllBranchFiles {
  friend bool operator==(const StageAllBranchFiles&, const StageAllBranchFiles&) = default;
};
struct UnstageAllBranchFiles {
  friend bool operator==(const UnstageAllBranchFiles&, const UnstageAllBranchFiles&) = default;
};
struct DiscardBranchFile {
  std::string rel_path;
  friend bool operator==(const DiscardBranchFile&, const DiscardBranchFile&) = default;
};
// Repeats the payload of DiscardBranchFile under another type, so the request and its confirmed
// form remain distinguishable wherever actions are handled. The confirmed form must keep the path,
// because by then it is the only record in the action of which file was meant.
struct DiscardBranchFileConfirmed {
  std::string rel_path;
  friend bool operator==(const DiscardBranchFileConfirmed&,
                         const DiscardBranchFileConfirmed&) = default;
};
struct DiscardAllBranchChanges {
  friend bool operator==(const DiscardAllBranchChanges&, const DiscardAllBranchChanges&) = default;
};
// Even without a payload this needs to be a type of its own: with no field to tell them apart, the
// request and the confirmed form differ by their number alone.
struct DiscardAllBranchChangesConfirmed {
  friend bool operator==(const DiscardAllBranchChangesConfirmed&,
                         const DiscardAllBranchChangesConfirmed&) = default;
};
struct GenerateBranchCommitMsg {
  friend bool operator==(const GenerateBranchCommitMsg&, const GenerateBranchCommitMsg&) = default;
};
struct CommitBranchChanges {
  friend bool operator==(const CommitBranchChanges&, const CommitBranchChanges&) = default;
};
struct DismissCommitError {
  friend bool operator==(const DismissCommitError&, const DismissCommitError&) = default;
};
struct CopyCommitError {
  std::string text;
  friend bool operator==(const CopyCommitError&, const CopyCommitError&) = default;
};
struct PushBranchChanges {
  friend bool operator==(const PushBranchChanges&, const PushBranchChanges&) = default;
};
struct CommitAndPushBranch {
  friend bool operator==(const CommitAndPushBranch&, const CommitAndPushBranch&) = default;
};
struct PullBranchChanges {
  friend bool operator==(const PullBranchChanges&, const PullBranchChanges&) = default;
};
struct ToggleBranchMenu {
  friend bool operator==(const ToggleBranchMenu&, const ToggleBranchMenu&) = default;
};
struct CloseBranchMenu {
  friend bool operator==(const CloseBranchMenu&, const CloseBranchMenu&) = default;
};
// Brings the result of a listing back through the same channel as user gestures. There is no error
// field, so an empty vector is the only way it can express that there are no names to show.
struct BranchListLoaded {
  std::vector<std::string> branches;
  friend bool operator==(const BranchListLoaded&, const BranchListLoaded&) = default;
};
// force is off unless a sender sets it, so SwitchBranch{"main"} is the plain switch and the forced
// one has to be spelled out. The two compare unequal even for the same branch.
struct SwitchBranch {
  std::string name;
  bool force = false;
  friend bool operator==(const SwitchBranch&, const SwitchBranch&) = default;
};
// Carries no branch name; the name has to be read from the input when the action is handled, so
// clearing that input before then would lose it.
struct CreateBranchFromInput {
  friend bool operator==(const CreateBranchFromInput&, const CreateBranchFromInput&) = default;
};
struct ToggleFolderMenu {
  friend bool operator==(const ToggleFolderMenu&, const ToggleFolderMenu&) = default;
};
struct CloseFolderMenu {
  friend bool operator==(const CloseFolderMenu&, const CloseFolderMenu&) = default;
};
// The listed folder is returned along with the names, which lets a receiver recognise a result
// that arrives after the menu has moved to another folder. Without dir, bare names could be
// attached to the wrong parent.
struct FolderListLoaded {
  std::string dir;                // the folder listed
  std::vector<std::string> dirs;  // its sub-folders' names
  friend bool operator==(const FolderListLoaded&, const FolderListLoaded&) = default;
};
struct ChangeDirectory {
  std::string path;
  friend bool operator==(const ChangeDirectory&, const ChangeDirectory&) = default;
};
struct RevertLastAgentTurn {
  friend bool operator==(const RevertLastAgentTurn&, const RevertLastAgentTurn&) = default;
};
struct ToggleCheckpointPreview {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleCheckpointPreview&, const ToggleCheckpointPreview&) = default;
};
struct CloseCheckpointPreview {
  friend bool operator==(const CloseCheckpointPreview&, const CloseCheckpointPreview&) = default;
};
struct DismissConfirm {
  friend bool operator==(const DismissConfirm&, const DismissConfirm&) = default;
};
// Holds both the user's answer and the action that was waiting for it. confirm defaults to false,
// so a value built without arguments is a refusal. Equality reaches into the box: two values with
// the same answer and separately boxed but equal actions are equal.
struct ResolveConfirm {
  bool confirm = false;
  BoxedAction action;
  friend bool operator==(const ResolveConfirm&, const ResolveConfirm&) = default;
};
struct RevertLastAgentTurnConfirmed {
  friend bool operator==(const RevertLastAgentTurnConfirmed&,
                         const RevertLastAgentTurnConfirmed&) = default;
};
// Needs the block id because it can point at any message, whereas RevertLastAgentTurnConfirmed has
// a fixed target and therefore no field.
struct RestoreToMessageConfirmed {
  std::uint64_t block_id = 0;
  friend bool operator==(const RestoreToMessageConfirmed&,
                         const RestoreToMessageConfirmed&) = default;
};
struct ConfirmCloseWindow {
  friend bool operator==(const ConfirmCloseWindow&, const ConfirmCloseWindow&) = default;
};
struct CancelCloseWindow {
  friend bool operator==(const CancelCloseWindow&, const CancelCloseWindow&) = default;
};
struct ToggleBlockMenu {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleBlockMenu&, const ToggleBlockMenu&) = default;
};
// Closing names no block, while ToggleBlockMenu does; CloseBlockFilter below is different again
// and says which block's filter it closes.
struct CloseBlockMenu {
  friend bool operator==(const CloseBlockMenu&, const CloseBlockMenu&) = default;
};
struct CopyBlockOutput {
  std::uint64_t block_id = 0;
  friend bool operator==(const CopyBlockOutput&, const CopyBlockOutput&) = default;
};
struct CopyBlockCommandAndOutput {
  std::uint64_t block_id = 0;
  friend bool operator==(const CopyBlockCommandAndOutput&,
                         const CopyBlockCommandAndOutput&) = default;
};
struct ScrollBlockToTop {
  std::uint64_t block_id = 0;
  friend bool operator==(const ScrollBlockToTop&, const ScrollBlockToTop&) = default;
};
struct ScrollBlockToBottom {
  std::uint64_t block_id = 0;
  friend bool operator==(const ScrollBlockToBottom&, const ScrollBlockToBottom&) = default;
};
// Gives a point and not a block id, so the block under it has to be found from the layout at
// handling time. Both coordinates are local, so a window position has to be translated before it
// is stored here.
struct OpenBlockMenuAtClick {
  float local_x = 0;
  float local_y = 0;
  friend bool operator==(const OpenBlockMenuAtClick&, const OpenBlockMenuAtClick&) = default;
};
struct ToggleBlockFilter {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleBlockFilter&, const ToggleBlockFilter&) = default;
};
struct CloseBlockFilter {
  std::uint64_t block_id = 0;
  friend bool operator==(const CloseBlockFilter&, const CloseBlockFilter&) = default;
};
struct ToggleBlockFilterRegex {
  std::uint64_t block_id = 0;
  friend bool operator==(const ToggleBlockFilterRegex&, const ToggleBlockFilterRegex&) = default;
};
// A key pressed while a confirmation dialog is on show: "escape" cancels, "tab", "left"
// and "right" move the keyboard to the other button, "enter" and "space" press the
// button that has it.
struct ConfirmDialogKey {
  // Compared as plain text and case-sensitively, so "Enter" is not "enter". This struct's type
  // stands last in the list and so has the highest number.
  std::string key;
  friend bool operator==(const ConfirmDialogKey&, const ConfirmDialogKey&) = default;
};

// Every action type in the fixed order, for the action below and for the constructor that
// takes each one.
#define KELMORA_TERMINAL_ACTIONS(X)                                                                                                     \
  X(FocusOutput)                                                                                                                        \
  X(FocusInput)                                                                                                                         \
  X(RemovePendingAttachment)                                                                                                            \
  X(CloseCmdHistory) X(CmdHistResizeBy) X(CmdHistoryClick) X(OpenSideCmdHistory) X(AcceptRichGhost) X(                                  \
      CloseSideCommand) X(ResetSideShell) X(CancelSideCommand) X(SideCardResizeBy) X(SideShellFollowTail)                               \
      X(AttachDroppedFiles) X(OpenImageViewer) X(CloseImageViewer) X(ImageViewerNav) X(                                                 \
          ClearBlockHints) X(HistoryUp) X(HistoryDown) X(HistorySearchOpen) X(HistorySearchUp)                                          \
          X(HistorySearchDown) X(HistorySearchAccept) X(HistorySearchClose) X(HistorySearchClick) X(                                    \
              HistorySearchBackspace) X(HistorySearchQueryAppend) X(WorkflowSearchOpen) X(WorkflowSearchUp)                             \
              X(WorkflowSearchDown) X(WorkflowSearchAccept) X(WorkflowSearchClose) X(                                                   \
                  WorkflowSearchClick) X(WorkflowSearchBackspace) X(WorkflowSearchQueryAppend)                                          \
                  X(WorkflowArgPrev) X(WorkflowArgNext) X(ToggleVimMode) X(TabComplete) X(                                              \
                      TabCompletePrev) X(AcceptCompletion) X(DismissCompletion) X(ClickPathCompletion)                                  \
                      X(AcceptGhost) X(Submit) X(InsertNewline) X(Interrupt) X(ToggleRichInput) X(                                      \
                          SubmitRichInput) X(ToggleVoiceInput) X(OpenFilePicker) X(SelectDirEntry) X(OpenDirEntry)                      \
                          X(SelectLink) X(OpenLink) X(ToggleBlockExpansion) X(ToggleAgentThinking) X(                                   \
                              ToggleToolStep) X(ToggleDiffExpand) X(CopyText) X(ClearInputEditorSelection) X(SetDirSort)                \
                              X(SetDirView) X(SendPty) X(Copy) X(Paste) X(ShiftHeld) X(CtrlHeld) X(                                     \
                                  AltHeld) X(CmdHeld) X(TerminalMouse) X(TerminalWheel) X(BlockScroll)                                  \
                                  X(DragSelectScrollCheck) X(UserScrollInteraction) X(ToggleInputTypeLock) X(ToggleModeMenu) X(         \
                                      SetChatMode) X(ToggleModelMenu) X(SetAgentModel) X(SlashPaletteMove)                              \
                                      X(RunSlashCommand) X(ToggleHistoryPanel) X(ResumeConversation) X(ForwardRichInputProxyKey) X(     \
                                          ApproveAgentAction) X(AllowToolAlways) X(RejectAgentAction)                                   \
                                          X(PickAgentQuestionOption) X(ConfirmAgentQuestion) X(                                         \
                                              SubmitAgentQuestionText) X(CancelQueuedMessage) X(AcceptAllAgentChanges)                  \
                                              X(ApprovePlan) X(RefinePlan) X(ClearAgentConversation) X(                                 \
                                                  StopAgentStream) X(ContinueAgent) X(AnalyzeBlock)                                     \
                                                  X(RunBlockFix) X(DismissBlockFix) X(                                                  \
                                                      RevealBlockFix) X(CancelAgentCommand) X(AutoFixBlock)                             \
                                                      X(OpenInAgent) X(DetachBlock) X(ApplyCorrection) X(                               \
                                                          DismissCorrection) X(ToggleGitDiff) X(ToggleBranchDiff)                       \
                                                          X(StageBranchFile) X(StageAllBranchFiles) X(                                  \
                                                              UnstageAllBranchFiles) X(DiscardBranchFile) X(DiscardBranchFileConfirmed) \
                                                              X(DiscardAllBranchChanges) X(DiscardAllBranchChangesConfirmed) X(         \
                                                                  GenerateBranchCommitMsg) X(CommitBranchChanges)                       \
                                                                  X(DismissCommitError) X(CopyCommitError) X(                           \
                                                                      PushBranchChanges) X(CommitAndPushBranch)                         \
                                                                      X(PullBranchChanges) X(ToggleBranchMenu) X(                       \
                                                                          CloseBranchMenu) X(BranchListLoaded) X(SwitchBranch)          \
                                                                          X(CreateBranchFromInput) X(ToggleFolderMenu) X(               \
                                                                              CloseFolderMenu) X(FolderListLoaded)                      \
                                                                              X(ChangeDirectory) X(RevertLastAgentTurn) X(              \
                                                                                  ToggleCheckpointPreview) X(CloseCheckpointPreview)    \
                                                                                  X(DismissConfirm) X(                                  \
                                                                                      ResolveConfirm) X(RevertLastAgentTurnConfirmed)   \
                                                                                      X(RestoreToMessageConfirmed) X(                   \
                                                                                          ConfirmCloseWindow) X(CancelCloseWindow)      \
                                                                                          X(ToggleBlockMenu) X(                         \
                                                                                              CloseBlockMenu)                           \
                                                                                              X(CopyBlockOutput) X(                     \
                                                                                                  CopyBlockCommandAndOutput)            \
                                                                                                  X(ScrollBlockToTop) X(                \
                                                                                                      ScrollBlockToBottom)              \
                                                                                                      X(OpenBlockMenuAtClick)           \
                                                                                                          X(ToggleBlockFilter)          \
                                                                                                              X(CloseBlockFilter)       \
                                                                                                                  X(ToggleBlockFilterRegex) X(ConfirmDialogKey)

namespace detail {
// An action's number: its place in the fixed order (the count for a type not in it).
template <typename T>
consteval std::size_t action_index() {
  // Each list entry expands to a test followed by an increment. For FocusInput, the test against
  // FocusOutput fails, i becomes 1, and the next test returns 1. A type that matches nothing
  // passes every increment and returns the length of the list.
  std::size_t i = 0;
#define KELMORA_ACTION_INDEX(N)                          \
  if constexpr (std::is_same_v<T, actions::N>) return i; \
  ++i;
  // The order of the list is what decides the numbers: inserting a type in the middle shifts all
  // those after it, while appending leaves the existing ones alone. A type listed twice fails to
  // compile, as its constructor would be declared twice.
  KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_INDEX)
#undef KELMORA_ACTION_INDEX
  return i;
}
// The comma comes first so that the expansions can follow a starting value directly: {1,
// sizeof(A), sizeof(B)}, with no stray comma at either end.
#define KELMORA_ACTION_SIZE(N) , sizeof(actions::N)
#define KELMORA_ACTION_ALIGN(N) , alignof(actions::N)
// The largest payload sets the buffer size for every action, so one big new field makes even the
// actions without fields larger.
inline constexpr std::size_t kActionSize =
    std::max({std::size_t{1} KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_SIZE)});
// Worked out separately from the size, because the largest type need not be the one with the
// strictest alignment.
inline constexpr std::size_t kActionAlign =
    std::max({std::size_t{1} KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_ALIGN)});
#undef KELMORA_ACTION_SIZE
#undef KELMORA_ACTION_ALIGN
}  // namespace detail

// void is not an action, so no test matches and the result is the number of entries; this way the
// count can't drift from the list.
inline constexpr std::size_t kTerminalActionCount = detail::action_index<void>();

// One action of the fixed order and its payload. The alternatives live in one buffer with
// their number beside it, rather than in a std::variant: the standard library builds a
// variant of this many alternatives out of nested unions, which made each file that copied
// or visited one compile for minutes into objects of hundreds of megabytes. Copying,
// moving, comparing and destroying are one switch each, compiled once in the action's own
// source file.
struct TerminalAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName = "kelmora::terminal::view::actions::TerminalAction";
  // storage_ has no initialiser, so every constructor has to create an alternative in it and set
  // index_ to match. Otherwise visit and the destructor would treat unset bytes as an object.
  TerminalAction();
  // Actions convert implicitly from each of their alternatives.
#define KELMORA_ACTION_CONSTRUCTOR(N) TerminalAction(actions::N a);  // NOLINT
  // Declares one constructor per list entry, taking the payload by value so that a temporary can
  // be moved in. They are not explicit, so a function that takes a TerminalAction accepts
  // SetAgentModel{"x"} as it is.
  KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_CONSTRUCTOR)
#undef KELMORA_ACTION_CONSTRUCTOR
  TerminalAction(const TerminalAction& other);
  // noexcept matters to containers: std::vector moves its elements when it grows only if that
  // can't throw, and would otherwise copy every payload.
  TerminalAction(TerminalAction&& other) noexcept;
  TerminalAction& operator=(const TerminalAction& other);
  TerminalAction& operator=(TerminalAction&& other) noexcept;
  // Has to be declared because a byte array destroys nothing by itself; a held std::string or
  // vector would leak its memory without a call to the payload's own destructor.
  ~TerminalAction();

  // The action's number: its place in the fixed order, 0 to 153.
  std::size_t discriminant() const {
    return index_;
  }
  template <typename T>
  bool holds() const {
    // An unlisted type gets the count as its number, which no action ever has, so holds would
    // quietly be false. The assertion turns this into a compile error, as for holds<int>() or
    // holds<const Submit>().
    static_assert(detail::action_index<T>() < kTerminalActionCount, "not an action");
    return index_ == detail::action_index<T>();
  }
  template <typename T>
  const T* get_if() const {
    // Gives null when another alternative is held, so the result needs a test before use. launder
    // is required because the pointer is made from the byte array and not from the object living
    // in it. The pointer refers to this action's buffer and is invalid once the action is assigned
    // to or destroyed.
    return holds<T>() ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
  }
  // Calls `f` with the alternative held, as the type it is.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    // The const byte type makes the switch hand out const payloads, so a visitor called on a const
    // action can't alter what it holds.
    return visit_storage<const unsigned char>(storage_, index_, f);
  }
  template <typename F>
  decltype(auto) visit(F&& f) {
    // Here the visitor gets a mutable reference and may change or move out the fields. It can't
    // change which alternative is held, since index_ is passed by value.
    return visit_storage<unsigned char>(storage_, index_, f);
  }

  std::string_view name() const;
  // Whether the handler clears the pane's two block hints before this action's arm.
  bool clears_block_hints() const;
  // The name and the payload fields ("SwitchBranch { name: \"main\", force: true }",
  // "SetDirSort(Size)"); bytes meant for the program show only their count.
  std::string debug_text() const;
  // Can't be defaulted usefully: that would compare the raw bytes of storage_, including unused
  // ones, and two equal long strings held at different heap addresses would come out different.
  friend bool operator==(const TerminalAction& a, const TerminalAction& b);

 private:
  // One template serves both overloads, with Byte deciding whether the payload is const. The
  // return type is deduced from all the cases together, so a visitor must return exactly the same
  // type for every alternative; int for one and long for another doesn't compile.
  template <typename Byte, typename F>
  static decltype(auto) visit_storage(Byte* storage, std::size_t index, F& f) {
    switch (index) {
#define KELMORA_ACTION_CASE(N)             \
  case detail::action_index<actions::N>(): \
    return f(*std::launder(                \
        reinterpret_cast<                  \
            std::conditional_t<std::is_const_v<Byte>, const actions::N, actions::N>*>(storage)));
      // Expands to one case for each action, labelled with its constant number, so the switch
      // covers the list completely and a new entry gets its case without an edit here.
      KELMORA_TERMINAL_ACTIONS(KELMORA_ACTION_CASE)
#undef KELMORA_ACTION_CASE
    }
    // Tells the compiler that index is always one of the labels. Getting here is undefined
    // behaviour and not a reported error, so index_ must never hold the count or any greater
    // value.
    __builtin_unreachable();
  }
  void destroy() noexcept;
  void copy_from(const TerminalAction& other);
  void move_from(TerminalAction&& other) noexcept;

  // Must always name the type of the object that lives in storage_. Every access casts by this
  // number alone, so code that replaces the payload has to update both together.
  std::size_t index_ = 0;
  // An unsigned char array on its own needs an alignment of only 1, which is not enough for
  // payloads with 64-bit numbers or pointers, hence the alignas with the strictest requirement in
  // the list. The payload sits inside the action, so the buffer itself needs no heap memory.
  alignas(detail::kActionAlign) unsigned char storage_[detail::kActionSize];
};

// A confirmation's carried action.
BoxedAction box_action(TerminalAction action);

}  // namespace kelmora::terminal::view::actions

namespace kelmora::terminal::view {
using actions::kTerminalActionCount;
using actions::TerminalAction;
}  // namespace kelmora::terminal::view
