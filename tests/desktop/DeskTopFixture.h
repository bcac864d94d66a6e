// The simulated server's data for the launcher's runs: a user of each kind the runs need.
#pragma once

// SMITH1: SMITH,JOHN of division 1^SOUTH CLINIC^500, service MEDICINE, may use "LUMQ JOVR3".
// DOE1: DOE,JO of division 2^NORTH^512, service SURGERY & ANESTHESIA.
// NOCTX1: a user without the context "LUMQ JOVR3".
// MUELLER1: MÜLLER,JÜRGEN of division 1^SOUTH CLINIC^500, service STATION Ü (a fixture in UTF-8, sent
// in Latin-1).
inline const char* const kFixture = R"({
  "contexts": {"LUMQ JOVR3": ["*"]},
  "users": [
    {"duz": "101", "accessCode": "SMITH1", "verifyCode": "SMITH1PW!", "name": "SMITH,JOHN",
     "service": "MEDICINE", "title": "PHYSICIAN", "contexts": ["LUMQ JOVR3"],
     "divisions": [{"ien": "1", "name": "SOUTH CLINIC", "id": "500", "default": true}]},
    {"duz": "102", "accessCode": "DOE1", "verifyCode": "DOE1PW!!", "name": "DOE,JO",
     "service": "SURGERY & ANESTHESIA", "contexts": ["LUMQ JOVR3"],
     "divisions": [{"ien": "2", "name": "NORTH", "id": "512", "default": true}]},
    {"duz": "103", "accessCode": "NOCTX1", "verifyCode": "NOCTX1PW!", "name": "PLAIN,USER",
     "service": "LAB", "contexts": [],
     "divisions": [{"ien": "1", "name": "SOUTH CLINIC", "id": "500", "default": true}]},
    {"duz": "104", "accessCode": "MUELLER1", "verifyCode": "MUELLER1PW!", "name": "MÜLLER,JÜRGEN",
     "service": "STATION Ü", "contexts": ["LUMQ JOVR3"],
     "divisions": [{"ien": "1", "name": "SOUTH CLINIC", "id": "500", "default": true}]}
  ]
})";

// The ordering site's address in the runs, and the home page's address up to its first key.
inline const char* const kSite = "https://site.test";
inline const char* const kHome = "https://site.test/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3HOME&";
