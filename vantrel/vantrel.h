/* vantrel: the diagnostic event log. LogEventA (ordinal 2) and LogEventW
 * (ordinal 3) take six arguments, cdecl; the message is finished text and is
 * recorded unchanged. Records go to the debug channel, to a log file named by
 * VANTREL_LOG, and to the sinks registered in the process. */
#ifndef VANTREL_H
#define VANTREL_H

#include <stdint.h>

#if defined(_WIN32)
typedef wchar_t VT_WCHAR;
#define VANTREL_CDECL __cdecl
#elif defined(__cplusplus)
typedef char16_t VT_WCHAR;
#define VANTREL_CDECL
#else
typedef uint16_t VT_WCHAR;
#define VANTREL_CDECL
#endif

#if defined(_WIN32) && defined(VANTREL_BUILD)
#define VANTREL_API __declspec(dllexport)
#elif defined(_WIN32)
#define VANTREL_API __declspec(dllimport)
#else
#define VANTREL_API __attribute__((visibility("default")))
#endif

/* The levels of a record, and the words the log line, the console and the
 * tests show for them. */
#define VANTREL_LEVEL_ERROR 1u
#define VANTREL_LEVEL_INFO 2u
#define VANTREL_LEVEL_WARNING 4u

static inline const char* VantrelLevelName(uint32_t level) {
  switch (level) {
    case VANTREL_LEVEL_ERROR: return "ERROR";
    case VANTREL_LEVEL_INFO: return "INFO";
    case VANTREL_LEVEL_WARNING: return "WARNING";
    default: return "LEVEL?";
  }
}

#ifdef __cplusplus
extern "C" {
#endif

VANTREL_API void VANTREL_CDECL LogEventA(uint32_t level, const char* module, const char* function,
                                         const char* file, uint32_t line, const char* message);
VANTREL_API void VANTREL_CDECL LogEventW(uint32_t level, const char* module, const char* function,
                                         const char* file, uint32_t line, const VT_WCHAR* message);

typedef struct VantrelRecord {
  uint32_t level;
  const char* module;
  const char* function;
  const char* file;
  uint32_t line;
  const char* message;  /* narrow text as given, or UTF-8 of a wide message */
  const VT_WCHAR* wide; /* the wide message as given; null for LogEventA */
} VantrelRecord;

/* A sink runs on the thread that writes the record and answers 0 when it
 * stored it. A failing sink changes nothing for the writer or other sinks;
 * it must not let an exception out. */
typedef int(VANTREL_CDECL* VantrelSink)(void* context, const VantrelRecord* record);

/* Answers an id for VantrelRemoveSink, or 0 when the sink could not be added.
 * A sink is called with no lock held: it may write records and add or remove
 * sinks from inside itself. */
VANTREL_API int VANTREL_CDECL VantrelAddSink(VantrelSink sink, void* context);
/* Returns when no call to the sink is under way on any thread and none will
 * come: its context may then be freed. Called from inside a sink (on the
 * delivering thread, for itself or another sink) it does not wait: the sink
 * gets no later record, but calls under way on other threads may still run,
 * so a sink that removes itself must leave its context alone. */
VANTREL_API void VANTREL_CDECL VantrelRemoveSink(int id);
/* Appends every record to the file (null or "" stops); answers 0 on success. */
VANTREL_API int VANTREL_CDECL VantrelSetLogFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif
