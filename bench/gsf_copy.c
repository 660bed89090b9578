/* The reference copy for compound_file_bench.sh: copies every storage and
 * stream of a compound file into a new one through libgsf, as
 * IStorage::CopyTo does through Quorvel.
 *
 *   gsf_copy FROM TO
 */
#include <gsf/gsf.h>
#include <stdio.h>

static int copy_tree(GsfInfile *from, GsfOutfile *to) {
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        GsfInput *child = gsf_infile_child_by_index(from, i);
        const gboolean is_storage =
            GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
        GsfOutput *out = gsf_outfile_new_child(to, gsf_infile_name_by_index(from, i), is_storage);
        const int ok = is_storage ? copy_tree(GSF_INFILE(child), GSF_OUTFILE(out))
                                  : gsf_input_copy(child, out);
        gsf_output_close(out);
        g_object_unref(out);
        g_object_unref(child);
        if (!ok) return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gsf_copy FROM TO\n");
        return 2;
    }
    GError *error = NULL;
    GsfInput *input = gsf_input_stdio_new(argv[1], &error);
    GsfInfile *from = input ? gsf_infile_msole_new(input, &error) : NULL;
    GsfOutput *output = from ? gsf_output_stdio_new(argv[2], &error) : NULL;
    if (!output) {
        fprintf(stderr, "gsf_copy: %s\n", error ? error->message : "cannot open");
        return 1;
    }
    GsfOutfile *to = gsf_outfile_msole_new(output);
    const int ok = copy_tree(from, to);
    gsf_output_close(GSF_OUTPUT(to)); /* closes `output` too */
    g_object_unref(to);
    g_object_unref(output);
    g_object_unref(from);
    g_object_unref(input);
    return ok ? 0 : 1;
}
