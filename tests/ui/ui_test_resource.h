// Resource numbers of the dialog-layer and image-control tests (beside those of the program).
#pragma once

#define IDD_TEST_LAYER 501
#define IDD_TEST_CONTROLS 502

#define IDB_TEST_BROKEN 901  // a "png" resource that is no PNG
#define IDB_TEST_MISSING 902 // a number with no resource

#define IDC_TEST_LABEL 1201
#define IDC_TEST_EDIT 1202
#define IDC_TEST_BUTTON 1203
#define IDC_TEST_SPARE 1204
