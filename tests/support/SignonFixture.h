// The simulated server's fixture for the sign-on tests: a server with a time-out of 240
// seconds, two contexts, and users for each way a sign-on goes.
//   101 DOCTOR,ALICE  two divisions (512A the default), greeting, an application handle; its
//                     codes are written in lower case: the server compares them in upper case
//   102 NURSE,BOB     verify code expired
//   103 GONE,CAROL    may not sign on
//   105 SOLO,DAN      one division: nothing to choose
#pragma once

inline constexpr const char* kSignonFixture = R"({
  "server": {"name": "TESTSRV", "volume": "VOL", "uci": "UCI", "domain": "TEST.ORVEL.ORG", "production": true,
             "timeout": 240},
  "intro": ["Welcome to the test server.", "Help: https://help.orvel.example/signon"],
  "contexts": {"LUMQ JOVR3": ["ZZ ECHO"], "ZZ OTHER": ["ZZ BYTES"]},
  "users": [
    {"duz": "101", "accessCode": "doc1234", "verifyCode": "pass1234!", "name": "DOCTOR,ALICE",
     "standardName": "Alice Doctor", "title": "PHYSICIAN", "service": "MEDICINE", "language": "EN",
     "dtime": "300", "vpid": "V101",
     "divisions": [{"ien": "1", "name": "MAIN", "id": "512", "default": false},
                   {"ien": "2", "name": "ANNEX", "id": "512A", "default": true}],
     "contexts": ["LUMQ JOVR3"], "greeting": ["Good day.", "Two lines."], "appHandle": "XHANDLE101"},
    {"duz": "102", "accessCode": "NURSE01", "verifyCode": "OLDCODE1!", "name": "NURSE,BOB",
     "divisions": [{"ien": "1", "name": "MAIN", "id": "512"}],
     "contexts": ["LUMQ JOVR3"], "verifyCodeExpired": true},
    {"duz": "103", "accessCode": "GONE1234", "verifyCode": "GONE1234!", "name": "GONE,CAROL",
     "maySignOn": false, "refusalText": "Your account is disabled."},
    {"duz": "105", "accessCode": "SOLO1234", "verifyCode": "SOLO1234!", "name": "SOLO,DAN",
     "divisions": [{"ien": "1", "name": "MAIN", "id": "512"}], "contexts": ["LUMQ JOVR3"]}
  ]
})";
