# One end-to-end request of every frame through the companion's engine under memcheck; errors
# fail the test, and so does an answer other than an accepted one.
execute_process(
  COMMAND ${PYTHON} -c "import struct,sys; d=open(sys.argv[1],'rb').read(); sys.stdout.buffer.write(struct.pack('<4I',0x3145414B,len(d),2,0)+d)" ${EXAMPLE}
  OUTPUT_FILE ${WORK}/valgrind_engine.request RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not write the engine request")
endif()
execute_process(COMMAND ${VALGRIND} --error-exitcode=99 -q ${ENGINE}
                INPUT_FILE ${WORK}/valgrind_engine.request OUTPUT_FILE ${WORK}/valgrind_engine.response
                RESULT_VARIABLE status)
execute_process(
  COMMAND ${PYTHON} -c "
import struct,sys
out=open(sys.argv[1],'rb').read(); at=0; kinds=[]
while at < len(out):
    kind,n=struct.unpack_from('<II',out,at); kinds.append(kind); last=out[at+8:at+8+n]; at+=8+n
sys.exit(0 if kinds and kinds[-1]==0x31534E41 and struct.unpack_from('<I',last,0)[0]==0 and kinds.count(0x31584950)>1 else 1)" ${WORK}/valgrind_engine.response
  RESULT_VARIABLE answer)
if(NOT status EQUAL 0 OR NOT answer EQUAL 0)
  message(FATAL_ERROR "engine under valgrind: status ${status}, answer check ${answer}")
endif()
