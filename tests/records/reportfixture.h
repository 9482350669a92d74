// A journal of two days on two stations whose report is worked out by hand in the tests.
#pragma once

#include <QByteArray>

inline const QByteArray ReportFixtureJournal =
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds,station,operator,serial,unit_id,written,before_image\r\n"
    "2026-12-12T10:00:00+01:00,write,1,,1,failed,timeout,5,,,,2.5,A,anna,SN1,,,\r\n"
    "2026-12-12T10:05:00+01:00,write,1,,2,ok,,,,,,2.5,A,anna,SN1,,64,\r\n"
    "2026-12-12T10:10:00+01:00,write,1,,3,ok,,,,,,2.5,A,anna,SN2,,64,\r\n"
    "2026-12-12T10:20:00+01:00,verify,1,,4,verify-failed,,7,,,,2.5,A,anna,,,,\r\n"
    "2026-12-13T09:00:00+01:00,write,2,,1,ok,,,,,,2.5,B,bruno,SN3,,64,\r\n"
    "2026-12-13T09:10:00+01:00,write,2,,2,failed,timeout,5,,,,2.5,B,bruno,SN1,,,\r\n"
    "2026-12-13T09:15:00+01:00,read,2,,3,ok,,,,,,2.5,B,bruno,SN4,,,\r\n"
    "2026-12-13T09:20:00+01:00,write,2,,4,ok,,,,,,2.5,B,bruno,,,64,\r\n";
