@ECHO OFF
REM check.bat: PCExpress calls it after every upload; %2 is the file, %4 the conference.
REM Under dosemu2 the Linux program is started with dosemu2's UNIX command; its path
REM must be allowed by $_unix_exec. Its exit code comes back as the ERRORLEVEL.
UNIX /usr/bin/VEXALIST %4 %2
IF ERRORLEVEL 1 ECHO VEXALIST ended with an error level
