# The journal's write path on the local disk: a new block put into a block
# journal and a record appended to an ordinal journal, against one durable
# whole-file write (flushed and renamed) of the same size in the same run; and
# a flush's read of this process's own puts against one from disk.
tarn_bench(journal_writes DEPS tarn::libtarn_journal_block tarn::libtarn_storage tarn::ioutil tarn::logger tarn::base
                               tarn::tarnblock tarn::tarnmd)
