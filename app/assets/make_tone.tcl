# Synthesises the "update completed" chime: two rising notes with a soft
# decay, 16-bit mono PCM at 22050 Hz, written as a WAV file. The committed
# completed_tone.mp3 was made with
#
#     tclsh app/assets/make_tone.tcl /tmp/completed_tone.wav
#     lame --quiet -m m -b 48 /tmp/completed_tone.wav app/assets/completed_tone.mp3
set out [lindex $argv 0]
set rate 22050
set notes {{880.0 0.18} {1318.5 0.42}}
set pi [expr {acos(-1)}]
set samples {}
foreach note $notes {
    lassign $note freq length
    set n [expr {int($rate * $length)}]
    for {set i 0} {$i < $n} {incr i} {
        set t [expr {double($i) / $rate}]
        set attack [expr {min(1.0, $t / 0.01)}]
        set decay [expr {exp(-4.0 * $t / $length)}]
        set v [expr {0.45 * $attack * $decay * (sin(2 * $pi * $freq * $t) + 0.25 * sin(4 * $pi * $freq * $t))}]
        lappend samples [expr {int(round(32767 * $v))}]
    }
}
set data [binary format s* $samples]
set bytes [string length $data]
set f [open $out wb]
puts -nonewline $f [binary format a4ia4a4issiissa4i RIFF [expr {36 + $bytes}] WAVE "fmt " 16 1 1 $rate [expr {$rate * 2}] 2 16 data $bytes]
puts -nonewline $f $data
close $f
