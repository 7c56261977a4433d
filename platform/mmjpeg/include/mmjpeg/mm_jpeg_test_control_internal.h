// Host-only control of the hardware JPEG interface stand-in, for tests.
//
// The interface library is opened at run time, so tests reach these entry
// points the same way: dlopen("libmmjpeg_interface.so", RTLD_NOW) (the
// already loaded copy) and dlsym(MMJPEG_TEST_CONFIGURE_SYMBOL) /
// dlsym(MMJPEG_TEST_GET_STATS_SYMBOL). Thread-safe.
#ifndef MMJPEG_MM_JPEG_TEST_CONTROL_INTERNAL_H_STANDIN_
#define MMJPEG_MM_JPEG_TEST_CONTROL_INTERNAL_H_STANDIN_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Behaviour of the interface; all zero is the normal behaviour. Read when a
// client opens, a session is created or a job starts.
typedef struct mmjpeg_test_config {
  int32_t refuse_client;          // jpeg_open returns 0
  int32_t refuse_session;         // create_session fails, session id untouched
  int32_t refuse_job;             // start_job returns -1
  int32_t report_failure;         // jobs are reported with JPEG_JOB_STATUS_ERROR, not encoded
  int32_t report_unknown_job_id;  // each job is first reported under an id never handed
                                  // out, then, 200 ms later, under its own id
  int32_t callback_before_wait;   // start_job returns only after the job has been reported
  int32_t override_length;        // non-zero: report `reported_length` written bytes
  uint32_t reported_length;
  int32_t rendezvous;         // before encoding, a job waits (at most 5 s) until this many jobs
                              // have arrived since the last configure
  int32_t fail_thread_start;  // starting a client's thread fails the way std::thread does
                              // under a thread limit (std::system_error): jpeg_open returns 0
} mmjpeg_test_config;

// Counters since the last configure (open counts are live).
typedef struct mmjpeg_test_stats {
  int32_t clients_open;
  int32_t sessions_open;
  int32_t jobs_started;
  int32_t reports;                 // callbacks made, of every kind
  int32_t max_concurrent_encodes;  // most jobs in progress at one time (taken up by
                                   // their client's thread and not yet encoded)
  int32_t early_session_destroys;  // destroy_session called between a job's report under
                                   // an unknown id and its real report
  int32_t rendezvous_timeouts;
} mmjpeg_test_stats;

// Sets the behaviour (null: the normal one) and clears the counters.
void mmjpeg_test_configure(const mmjpeg_test_config* config);
// Copies the counters.
void mmjpeg_test_get_stats(mmjpeg_test_stats* stats);

#define MMJPEG_TEST_CONFIGURE_SYMBOL "mmjpeg_test_configure"
#define MMJPEG_TEST_GET_STATS_SYMBOL "mmjpeg_test_get_stats"
typedef void (*mmjpeg_test_configure_fn_t)(const mmjpeg_test_config* config);
typedef void (*mmjpeg_test_get_stats_fn_t)(mmjpeg_test_stats* stats);

#ifdef __cplusplus
}
#endif

#endif  // MMJPEG_MM_JPEG_TEST_CONTROL_INTERNAL_H_STANDIN_
