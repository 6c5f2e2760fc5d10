#pragma once
// What each lock guards, said so that clang checks it (-Wthread-safety, the
// syntax-only pass of scripts/test). Other compilers see nothing.
//
//   platform::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void bumpLocked() REQUIRES(mutex_);
//   void callOut() EXCLUDES(mutex_);   // delegates and completions run unlocked
//
// NO_THREAD_SAFETY_ANALYSIS is for the few functions whose locking the
// analysis cannot follow; each use says why next to it.

#if defined(__clang__)
#define KUVARO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KUVARO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KUVARO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KUVARO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KUVARO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KUVARO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KUVARO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KUVARO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KUVARO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KUVARO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KUVARO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KUVARO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KUVARO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KUVARO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KUVARO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KUVARO_THREAD_ANNOTATION(no_thread_safety_analysis)
