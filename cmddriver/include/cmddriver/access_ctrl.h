// CAccessCtrl: the bracket around every device exchange. A named mutex per
// device ("Global\<name>_CtrlMutex") serialises the device across threads
// and processes; the process-wide gCtrlState tells whether a command (1) or
// the scan job (2, CTRL_JOB) holds it. While the job holds it every other
// entry of the process is refused at once with gErrorCode 150.
//
// Calling pattern: AccessCtrl(name, 1, 0) → exchange → AccessCtrl(name, 0, 1),
// written as a Scope (the scanner object's operations use its AccessScope).
#pragma once

#include "cmddriver/platform_object.h"
#include "platform/types.h"

class CAccessCtrl {
 public:
  CAccessCtrl() = default;
  // Closes the mutex when ReleaseAccessCtrl has not.
  ~CAccessCtrl();
  CAccessCtrl(const CAccessCtrl&) = delete;
  CAccessCtrl& operator=(const CAccessCtrl&) = delete;

  // Creates or opens the device's mutex; FALSE when it cannot be created
  // (gErrorCode is left to the caller).
  BOOL InitialAccessCtrl(const char* name);
  // Enters (bLeave 0) or leaves (bLeave not 0) the bracket; `name` labels the
  // log lines. An object without a mutex grants every entry at once.
  BOOL AccessCtrl(const char* name, DWORD dwNewState, BOOL bLeave);
  void ReleaseAccessCtrl();

  // The bracket of one exchange: enters (state CTRL_COMMAND) under `name`
  // when made, and leaves (state CTRL_IDLE) when it goes out of scope, only
  // when it entered. A refused entry leaves gErrorCode 150.
  class Scope {
   public:
    Scope(CAccessCtrl& access, const char* name);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    explicit operator bool() const { return entered_; }

   private:
    CAccessCtrl& access_;
    const char* name_;
    bool entered_;
  };

 protected:
  HMUTEX m_hMutex = nullptr;
};
