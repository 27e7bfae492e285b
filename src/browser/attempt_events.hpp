#pragma once

// What History reads back of a live attempt from the audit log: the events that tell
// whether a click may have been sent or the page refused a disabled button, and the keys
// and values it compares. The writers of these events and History's reader both take
// them from here; the log stores exactly these texts.
namespace lotmark::attempt_events {

// Event names.
inline constexpr char invocationEvidence[] = "liveClickInvocationEvidence";
inline constexpr char dispatchGate[] = "liveDispatchGate";

// Keys.
inline constexpr char nameKey[] = "event";  // every logged event's name
inline constexpr char recordID[] = "recordID";
inline constexpr char authorizationID[] = "authorizationID";
inline constexpr char phase[] = "phase";
inline constexpr char invocationResult[] = "invocationResult";
inline constexpr char refusalReason[] = "refusalReason";
inline constexpr char didInvoke[] = "didInvoke";
inline constexpr char clickEventObserved[] = "clickEventObserved";

// Values.
inline constexpr char finalControlRevalidation[] = "final-control-revalidation";  // a "phase"
inline constexpr char noInvocation[] = "no-invocation";                           // an "invocationResult"
inline constexpr char disabledControl[] = "disabled-control";                     // a page's "refusalReason"

}  // namespace lotmark::attempt_events
