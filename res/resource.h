// Identifiers of the program's resources, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_UNINSTALL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_STATUS_TEXT 1000
#define IDC_UNINSTALL_PROGRESS 1001
