#pragma once
// The schedule editors of one set: CScheduleDlg (none, once on a date,
// weekly, monthly, each at a time of day) while the launcher watches
// schedule times, CSimpleScheduleDlg (none, weekly, monthly; no date or
// time) otherwise. Each edits a copy of the set's schedule and stores it
// into the set on OK.
//
//   CScheduleDlg editor(GetSetCount(), GetBackupSet(GetSetCount())->Schedule, parent);
//   if (editor.doModal() == win::IDOK) shown = editor.GetSchedule();
//
// The year list runs from 2001 to 2099 (index = year - 2001); fields
// outside their lists are shown clamped to them.

#include "settings/set_model.h"
#include "win/ui/dialog.h"

inline constexpr int kFirstYear = 2001;
inline constexpr int kLastYear = 2099;

class CScheduleDlg : public win::Dialog {
public:
    CScheduleDlg(int setNumber, CSetSchedule schedule, win::HWND parent);
    CSetSchedule GetSchedule() const { return schedule_; }

    virtual void OnHelpButton();
    virtual void OnOnce();
    virtual void OnWeekly();
    virtual void OnMonthly();
    virtual void OnNoSchedule();
    virtual void SetDefaultSchedule();
    virtual void LoadControls();
    virtual void SaveControls();

protected:
    bool onInitDialog() override;
    void onOK() override;
    bool onCommand(int id, int code, win::HWND control) override;
    bool onHelp(const win::HELPINFO& info) override;

private:
    void showType(int type);
    int setNumber_;
    CSetSchedule schedule_;
    bool initialising_ = true;
};

class CSimpleScheduleDlg : public win::Dialog {
public:
    CSimpleScheduleDlg(int setNumber, CSetSchedule schedule, win::HWND parent);
    CSetSchedule GetSchedule() const { return schedule_; }

    virtual void OnHelpButton();
    virtual void OnWeekly();
    virtual void OnMonthly();
    virtual void OnNoSchedule();
    virtual void SetDefaultSchedule();
    virtual void LoadControls();
    virtual void SaveControls();

protected:
    bool onInitDialog() override;
    void onOK() override;
    bool onCommand(int id, int code, win::HWND control) override;
    bool onHelp(const win::HELPINFO& info) override;

private:
    void showType(int type);
    int setNumber_;
    CSetSchedule schedule_;
    bool initialising_ = true;
};
