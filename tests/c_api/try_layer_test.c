/*
 * The companions that never raise, called from C as a C program would: each
 * on a failure path (a null handle, a closed handle, bad arguments, a
 * started tracker, a hung tracker, an unplugged one) returns its code and
 * leaves a message, and nothing aborts.
 *
 * usage: try_layer_test TRACKER_SIM
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvane.h"

/* Bumped by both checks below; main returns 1 when it is nonzero. */
static int failures = 0;

/* The call is evaluated once into got_, and both codes are printed with their names. The
   do-while(0) makes the macro a single statement, even after an if. */
#define EXPECT_CODE(call, expected)                                                        \
    do {                                                                                   \
        int got_ = (call);                                                                 \
        if (got_ != (expected)) {                                                          \
            fprintf(stderr, "FAIL line %d: %s gave %d (%s), expected %d (%s)\n", __LINE__, \
                    #call, got_, fenlarkErrorName(got_), (expected),                       \
                    fenlarkErrorName(expected));                                           \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

/* Reads the handle's last message into 512 bytes and looks for part. With a NULL handle it reads
   the calling thread's message. */
static void expectMessage(VirtualFenlark* handle, const char* part, int line) {
    char text[512];
    fenlarkGetLastError(handle, text, sizeof text);
    if (!strstr(text, part)) {
        fprintf(stderr, "FAIL line %d: message \"%s\" lacks \"%s\"\n", line, text, part);
        ++failures;
    }
}
#define EXPECT_MESSAGE(handle, part) expectMessage((handle), (part), __LINE__)

/* The simulator, started through a shell that prints its pid first; the
 * simulator then prints its device path. */
static pid_t simPid;
static char simPath[256];
static FILE* simOut;

/* The shell echoes its own pid, then exec turns that same process into the simulator, so the pid
   read is the one that kill and waitpid reach. "%255s" keeps the path within simPath and its NUL.
   Returns -1 if popen fails or the two words can't be read. */
static int startSimulator(const char* program) {
    char command[1024];
    snprintf(command, sizeof command, "sh -c 'echo $$; exec \"%s\" --id CAPI01'", program);
    simOut = popen(command, "r");
    if (!simOut) return -1;
    long pid = 0;
    if (fscanf(simOut, "%ld %255s", &pid, simPath) != 2) return -1;
    simPid = (pid_t)pid;
    return 0;
}

/* Runs fenlarkTryStop with the standard error stream caught in a file, and
 * returns its code; `caught` gets what was written there. */
static int stopCatchingStderr(VirtualFenlark* handle, char* caught, size_t size) {
    char name[] = "/tmp/quorvane-c-stderr-XXXXXX";
    const int file = mkstemp(name);
    /* Saves the real stderr so it can be put back after the stop. */
    const int saved = dup(2);
    /* Flushing before the redirect keeps earlier buffered text out of the file. Flushing after it
       puts the stop's text in the file before it is read. */
    fflush(stderr);
    dup2(file, 2);
    const int code = fenlarkTryStop(handle);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    /* pread starts at offset 0 because the descriptor's offset sits at the end of what was
       written. size - 1 leaves room for the NUL, and a failed read yields an empty string. */
    const ssize_t n = pread(file, caught, size - 1, 0);
    caught[n > 0 ? n : 0] = '\0';
    close(file);
    unlink(name);
    return code;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: try_layer_test TRACKER_SIM\n");
        return 2;
    }
    /* An identity matrix, given to the Ka/Kg/Km setters and used as output space by the getters. */
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float euler[3];
    char id[8];
    int value = 0;
    double alpha = 0, threshold = 0;
    SensorConfig config;
    CalibrationData calibration;
    SensorSample sample;
    /* Zeroed, so every call handed these structs sees defined contents. */
    memset(&config, 0, sizeof config);
    memset(&calibration, 0, sizeof calibration);
    memset(&sample, 0, sizeof sample);

    /* A null handle: every companion that takes one says so, per thread. */
    VirtualFenlark* none = NULL;
    /* Every companion taking a handle must return FENLARK_ERROR_BAD_ARGUMENT for NULL before
       touching any other argument. */
    EXPECT_CODE(fenlarkTryOpen(none, NULL, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryClose(none), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryStart(none), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryStop(none), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetID(none, id), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetBoresight(none, &value), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetJitterStatus(none, &value), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetJitterParam(none, &alpha, &threshold), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTrySetJitterParam(none, 0.9, 0.01, 0.7), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTrySetFilterProfile(none, 0), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetFilterProfile(none, &value), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetData(none, &sample), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetStreamState(none, &value), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryWaitForData(none, 10, &value), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTrySetReconnect(none, 1, 0), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetReconnect(none, &value), FENLARK_ERROR_BAD_ARGUMENT);
    {
        FenlarkSampleEx ex;
        double monotonic = 0;
        EXPECT_CODE(fenlarkTryGetDataEx(none, &ex), FENLARK_ERROR_BAD_ARGUMENT);
        EXPECT_CODE(fenlarkTryHostTime(none, 0, &monotonic, NULL, &value),
                    FENLARK_ERROR_BAD_ARGUMENT);
    }
    EXPECT_MESSAGE(NULL, "null tracker handle");
    {
        char text[256];
        /* The test expects the thread's error call to return the code of this thread's last
           failure, the null handle's. */
        EXPECT_CODE(fenlarkGetThreadError(text, sizeof text), FENLARK_ERROR_BAD_ARGUMENT);
    }

    /* Calls without a handle: bad arguments, and a list that can't be read. */
    EXPECT_CODE(fenlarkTryCreate(10, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryEulerOri(NULL, euler), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryEulerOri(&sample, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetDeviceList(NULL, 0, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    /* Pointing the variable at a missing directory must give FENLARK_ERROR_IO with a message. It
       is unset again so later calls don't see it. */
    setenv("QUORVANE_SYSFS_ROOT", "/nonexistent-sysfs-for-this-test", 1);
    EXPECT_CODE(fenlarkTryGetDeviceList(NULL, 0, &value), FENLARK_ERROR_IO);
    EXPECT_MESSAGE(NULL, "Can't read the list of serial devices");
    unsetenv("QUORVANE_SYSFS_ROOT");

    VirtualFenlark* tracker = NULL;
    EXPECT_CODE(fenlarkTryCreate(100, &tracker), FENLARK_OK);
    /* Without a tracker nothing further can run. */
    if (!tracker) return 1;

    /* A closed handle: the device commands say it is not open. */
    EXPECT_CODE(fenlarkTryGetID(tracker, id), FENLARK_ERROR_NOT_OPEN);
    EXPECT_MESSAGE(tracker, "No Fenlarker open");
    EXPECT_CODE(fenlarkTryGetConfig(tracker, &config), FENLARK_ERROR_NOT_OPEN);
    /* Even with a NULL config the answer is NOT_OPEN, so the open check comes before the argument
       check. */
    EXPECT_CODE(fenlarkTrySetConfig(tracker, NULL), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySaveSettings(tracker), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetCalib(tracker, &calibration), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetCalib(tracker, &calibration), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKa(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKg(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKm(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKa(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKg(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKm(tracker, m), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKaStatus(tracker, &value), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKgStatus(tracker, &value), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryGetKmStatus(tracker, &value), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKaStatus(tracker, 1), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKgStatus(tracker, 1), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetKmStatus(tracker, 1), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetBoresight(tracker, 1), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryBoresight(tracker, 3), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTrySetJitterStatus(tracker, 1), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryStart(tracker), FENLARK_ERROR_NOT_OPEN);
    EXPECT_CODE(fenlarkTryStop(tracker), FENLARK_ERROR_NOT_OPEN);
    /* A path that doesn't exist gives NOT_FOUND, and the message names the path. */
    EXPECT_CODE(fenlarkTryOpen(tracker, NULL, "/dev/quorvane-no-such-port"),
                FENLARK_ERROR_NOT_FOUND);
    EXPECT_MESSAGE(tracker, "/dev/quorvane-no-such-port");

    if (startSimulator(argv[1]) != 0) {
        fprintf(stderr, "FAIL: the simulator did not start\n");
        return 1;
    }
    /* A loaded machine can miss a reply; the subject here is not the open. */
    int opened = -1;
    /* Up to three tries. A failure here is reported by the next check, and the run goes on. */
    for (int attempt = 0; attempt < 3 && opened != FENLARK_OK; ++attempt)
        opened = fenlarkTryOpen(tracker, NULL, simPath);
    EXPECT_CODE(opened, FENLARK_OK);
    /* A NULL buffer of size 0 is accepted, and the code is FENLARK_OK once the open has succeeded. */
    EXPECT_CODE(fenlarkGetLastError(tracker, NULL, 0), FENLARK_OK);

    /* Bad arguments on an open tracker. */
    EXPECT_CODE(fenlarkTrySetJitterParam(tracker, NAN, 0.01, 0.7), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTrySetJitterParam(tracker, 0.9, 0.01, 0.0), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTrySetFilterProfile(tracker, 7), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetJitterParam(tracker, NULL, &threshold), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetFilterProfile(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetData(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetStreamState(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryWaitForData(tracker, 10, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetBoresight(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetJitterStatus(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetKa(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetReconnect(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryGetDataEx(tracker, NULL), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_CODE(fenlarkTryHostTime(tracker, 0, NULL, NULL, NULL), FENLARK_ERROR_BAD_ARGUMENT);

    /* Started: device commands are refused, reading goes on. */
    EXPECT_CODE(fenlarkTryStart(tracker), FENLARK_OK);
    /* Once streaming, device commands give STARTED, and the message tells the caller to stop it
       first. */
    EXPECT_CODE(fenlarkTrySetKa(tracker, m), FENLARK_ERROR_STARTED);
    EXPECT_MESSAGE(tracker, "stop it");
    /* Reading goes on while started: wait for data, take a sample, and turn it into Euler angles. */
    EXPECT_CODE(fenlarkTryWaitForData(tracker, 20000, &value), FENLARK_OK);
    EXPECT_CODE(fenlarkTryGetData(tracker, &sample), FENLARK_OK);
    EXPECT_CODE(fenlarkTryEulerOri(&sample, euler), FENLARK_OK);

    /* The tracker hangs (its port stays): the stop reports it, no abort,
     * and the boresight line says the tracker did not answer. */
    kill(simPid, SIGSTOP);
    char caught[2048];
    EXPECT_CODE(stopCatchingStderr(tracker, caught, sizeof caught), FENLARK_ERROR_NO_REPLY);
    EXPECT_MESSAGE(tracker, "did not answer");
    /* The stop's stderr must say the tracker did not answer, and must not mention firmware. */
    if (!strstr(caught, "the tracker did not answer") || strstr(caught, "firmware")) {
        fprintf(stderr, "FAIL: the stop's stderr was \"%s\"\n", caught);
        ++failures;
    }
    /* The stream must read as stopped even though the stop got no reply. */
    EXPECT_CODE(fenlarkTryGetStreamState(tracker, &value), FENLARK_OK);
    if (value != FENLARK_STREAM_STOPPED) {
        fprintf(stderr, "FAIL: stream state %d after the stop\n", value);
        ++failures;
    }

    /* Unplugged: the simulator ends and its terminal with it. */
    kill(simPid, SIGKILL);
    kill(simPid, SIGCONT);
    waitpid(simPid, NULL, 0);
    pclose(simOut);
    /* With the simulator gone, a device command gives GONE, yet closing still succeeds and the
       handle is then destroyed. */
    EXPECT_CODE(fenlarkTryGetKa(tracker, m), FENLARK_ERROR_GONE);
    EXPECT_MESSAGE(tracker, "gone");
    EXPECT_CODE(fenlarkTryClose(tracker), FENLARK_OK);
    fenlarkDestroy(tracker);

    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    /* Printed, with exit code 0, only when no check failed. */
    printf("every companion returned its code\n");
    return 0;
}
